// The process's signal dispositions for padwright-cli: SIGPIPE ignored (a closed output stream
// is an error of that stream, never the end of an update), SIGINT and SIGTERM turned into the
// stop request, SIGWINCH into a note that the terminal changed its size.
//
// The handlers only store into lock-free atomics and write() one byte into a pipe; everything
// else happens on the main thread. A signal handler can reach no object but through static
// storage, so the one live instance is registered there while it exists.
#pragma once

#include <atomic>
#include <string>

#include "cli/Interruption.h"

namespace padwright::cli {

class ProcessSignals final : public Interruption {
 public:
  // Installs the handlers; the destructor restores the previous dispositions. One at a time.
  ProcessSignals();
  ~ProcessSignals() override;
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  const StopRequest& stop() const override { return stop_; }
  int wakeFd() const override { return pipe_[0]; }
  void ArmImmediateStop(std::string warning, std::string out, std::string err,
                        int exitCode) override;
  void Disarm() override;
  void ForwardRequests(int fd) override { forwardFd_.store(fd); }

  // Whether the terminal was resized since the last call.
  bool TakeResize() { return resized_.exchange(false); }

 private:
  static void OnStop(int signal);
  static void OnResize(int signal);
  void Stop();

  StopRequest stop_;
  int pipe_[2] = {-1, -1};
  std::atomic<int> requests_{0};
  std::atomic<bool> resized_{false};
  std::atomic<bool> armed_{false};
  std::atomic<int> forwardFd_{-1};
  std::string warning_;
  std::string out_;
  std::string err_;
  int exitCode_ = 0;
};

}  // namespace padwright::cli
