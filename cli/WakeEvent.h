// A descriptor that other threads (and signal handlers) make readable to end a wait in poll():
// Signal() adds to an eventfd counter, Drain() takes it back to zero. Readable from a Signal()
// until the next Drain(), however many signals came in between.
#pragma once

namespace padwright::cli {

class WakeEvent {
 public:
  WakeEvent();  // throws std::system_error when no eventfd can be had
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  int fd() const { return fd_; }
  // Safe from any thread and from a signal handler (one write()).
  void Signal() const;
  void Drain() const;

 private:
  int fd_ = -1;
};

}  // namespace padwright::cli
