// A wake-up that other threads and signal handlers raise to end a wait in the OS: Signal() raises
// it, Drain() lowers it. It stays raised from a Signal() until the next Drain(), however many
// signals came in between.
//
// The system's side: on POSIX systems a non-blocking pipe whose read end, handle(), is readable
// while raised (a poll() waits on it; WakeEventPosix.cpp); on Windows a manual-reset event object,
// handle(), signalled while raised (a WaitForMultipleObjects waits on it; WakeEventWin32.cpp).
#pragma once

namespace padwright::cli {

class WakeEvent {
 public:
#if defined(_WIN32)
  using Handle = void*;
#else
  using Handle = int;
#endif

  WakeEvent();  // throws std::system_error when the system gives none
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // What a wait in the OS waits on.
  Handle handle() const {
    return wait_;
  }
  // Safe from any thread and from a signal handler (one system call).
  void Signal() const noexcept;
  void Drain() const noexcept;

 private:
  Handle wait_;
  Handle raise_;  // the pipe's write end; the event object itself on Windows
};

}  // namespace padwright::cli
