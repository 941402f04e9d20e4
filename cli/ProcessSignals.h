// The process's requests from outside for padwright-cli: Ctrl-C and the system's termination
// request turned into the stop request; on POSIX systems also SIGPIPE ignored (a closed output
// stream is an error of that stream, never the end of an update) and SIGWINCH turned into a note
// that the terminal changed its size.
//
// What a request does is here (ProcessSignals.cpp); how the system delivers it is the system's
// side: signal handlers on POSIX systems (ProcessSignalsPosix.cpp), the console's control handler
// on Windows (ProcessSignalsWin32.cpp). A request only stores into lock-free atomics, raises the
// wake-up and writes to the standard streams with plain system calls; everything else happens on
// the main thread. A handler can reach no object but through static storage, so the one live
// instance is registered there while it exists.
#pragma once

#include <atomic>
#include <string>

#include "cli/Interruption.h"
#include "cli/WakeEvent.h"

namespace padwright::cli {

class ProcessSignals final : public Interruption {
 public:
  // Installs the handlers; the destructor removes them. One at a time.
  ProcessSignals();
  ~ProcessSignals() override;
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  const StopRequest& stop() const override { return stop_; }
  WakeEvent::Handle wakeHandle() const override { return wake_.handle(); }
  void ArmImmediateStop(std::string warning, std::string out, std::string err,
                        int exitCode) override;
  void Disarm() override;
  void ForwardRequests(const WakeEvent* wake) override { forward_.store(wake); }

  // Whether the terminal was resized since the last call.
  bool TakeResize() { return resized_.exchange(false); }

  // For the system's side: a stop request or a resize came, to the live instance if any.
  static void OnStopRequest();
  static void OnResize();

 private:
  enum class Stream { Out, Err };
  // The system's side.
  static void InstallHandlers();
  static void RemoveHandlers();
  // Writes all of `text` with plain system calls; a closed or broken stream ends it.
  static void WriteRaw(Stream stream, const std::string& text);
  [[noreturn]] static void ExitAtOnce(int exitCode);

  void Stop();

  StopRequest stop_;
  WakeEvent wake_;
  std::atomic<int> requests_{0};
  std::atomic<bool> resized_{false};
  std::atomic<bool> armed_{false};
  std::atomic<const WakeEvent*> forward_{nullptr};
  std::string warning_;
  std::string out_;
  std::string err_;
  int exitCode_ = 0;
};

}  // namespace padwright::cli
