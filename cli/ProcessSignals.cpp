/*
 * Turns signals into state that the main thread can look at. The static handlers find the live
 * object through g_active; a stop signal reaches Stop, which sets the stop request and writes to
 * the pipe so that a wait on wakeFd ends, while a resize only sets a flag. While ArmImmediateStop
 * is in effect, Stop also prints: the first request writes the warning, a later one writes the
 * prepared texts and ends the process.
 */
#include "cli/ProcessSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace padwright::cli {

namespace {

// The instance the handlers reach; set while one exists.
std::atomic<ProcessSignals*> g_active{nullptr};

// Uses bare write() because it runs inside a signal handler, where streams and stdio are not
// async-signal-safe. A short write continues with the rest.
void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;  // a closed or broken stream: nothing more to say there
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR and looks again
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

ProcessSignals::ProcessSignals() {
  static_assert(std::atomic<ProcessSignals*>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
  // Non-blocking, so a full pipe makes the handler's write fail instead of hanging the process
  // inside the handler.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  ProcessSignals* expected = nullptr;
  // The pointer is set before the handlers are installed, so the first signal already finds the
  // object.
  if (!g_active.compare_exchange_strong(expected, this))
    throw std::logic_error("signal handling is installed twice");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  Install(SIGINT, &ProcessSignals::OnStop);
  Install(SIGTERM, &ProcessSignals::OnStop);
  Install(SIGWINCH, &ProcessSignals::OnResize);
}

ProcessSignals::~ProcessSignals() {
  // Handlers go first, then the pointer, then the pipe, so a signal that comes later does not
  // write to a closed descriptor.
  for (int signal : {SIGINT, SIGTERM, SIGWINCH}) std::signal(signal, SIG_DFL);
  g_active.store(nullptr);
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void ProcessSignals::ArmImmediateStop(std::string warning, std::string out, std::string err,
                                      int exitCode) {
  // Disarmed while the strings change, since a signal between two assignments would otherwise
  // print a half-replaced set.
  armed_.store(false);
  warning_ = std::move(warning);
  out_ = std::move(out);
  err_ = std::move(err);
  exitCode_ = exitCode;
  armed_.store(true);
}

void ProcessSignals::Disarm() {
  armed_.store(false);
}

void ProcessSignals::OnStop(int /*signal*/) {
  // write() may change errno, and the interrupted code may be about to read its own.
  const int saved = errno;
  if (ProcessSignals* self = g_active.load()) self->Stop();
  errno = saved;
}

void ProcessSignals::OnResize(int /*signal*/) {
  if (ProcessSignals* self = g_active.load()) self->resized_.store(true);
}

void ProcessSignals::Stop() {
  // Never reset, so a request made before arming counts too: the next one, once armed, ends the
  // process without the warning.
  const int count = ++requests_;
  stop_.Request();
  const char byte = 1;
  // The result can be ignored: if the pipe is full, it is readable already and the waiter wakes
  // anyway.
  [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &byte, 1);
  if (const int forward = forwardFd_.load(); forward >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t forwarded = ::write(forward, &one, sizeof one);
  }
  if (!armed_.load()) return;
  if (count == 1) {
    WriteAll(STDERR_FILENO, warning_);
    return;
  }
  // _exit follows, which runs no destructors and flushes no streams, so these texts must be
  // complete in themselves.
  WriteAll(STDERR_FILENO, err_);
  WriteAll(STDOUT_FILENO, out_);
  ::_exit(exitCode_);
}

}  // namespace padwright::cli
