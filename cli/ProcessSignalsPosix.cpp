// Requests from outside on POSIX systems: signal handlers (SIGINT, SIGTERM, SIGWINCH), SIGPIPE
// ignored.
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/ProcessSignals.h"

namespace padwright::cli {

namespace {

void OnStopSignal(int /*signal*/) {
  const int saved = errno;
  ProcessSignals::OnStopRequest();
  errno = saved;
}

void OnResizeSignal(int /*signal*/) {
  ProcessSignals::OnResize();
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR and looks again
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void ProcessSignals::InstallHandlers() {
  Install(SIGPIPE, SIG_IGN);
  Install(SIGINT, &OnStopSignal);
  Install(SIGTERM, &OnStopSignal);
  Install(SIGWINCH, &OnResizeSignal);
}

void ProcessSignals::RemoveHandlers() {
  for (int signal : {SIGINT, SIGTERM, SIGWINCH}) std::signal(signal, SIG_DFL);
}

void ProcessSignals::WriteRaw(Stream stream, const std::string& text) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;  // a closed or broken stream: nothing more to say there
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ProcessSignals::ExitAtOnce(int exitCode) {
  ::_exit(exitCode);
}

}  // namespace padwright::cli
