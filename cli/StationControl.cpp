#include "cli/StationControl.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace padwright::cli {

StationControl::~StationControl() {
  if (signalFd_ >= 0) ::close(signalFd_);
}

void StationControl::Interrupt() {
  if (level_.fetch_add(1) >= 1) stop_.Request();
}

bool StationControl::WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return false;
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    ::close(fd);
    return false;
  }
  signalFd_ = fd;
  return true;
}

void StationControl::PollSignals() {
  if (signalFd_ < 0) return;
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) Interrupt();
}

}  // namespace padwright::cli
