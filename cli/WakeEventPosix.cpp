// The wake-up on POSIX systems: a pipe, both ends non-blocking and closed on exec.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/WakeEvent.h"

namespace padwright::cli {

namespace {

bool MakeNonBlockingAndPrivate(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

WakeEvent::WakeEvent() {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  wait_ = ends[0];
  raise_ = ends[1];
  if (!MakeNonBlockingAndPrivate(wait_) || !MakeNonBlockingAndPrivate(raise_)) {
    const int error = errno;
    ::close(wait_);
    ::close(raise_);
    throw std::system_error(error, std::generic_category(), "fcntl");
  }
}

WakeEvent::~WakeEvent() {
  ::close(wait_);
  ::close(raise_);
}

void WakeEvent::Signal() const noexcept {
  const char byte = 1;
  // A full pipe is raised already.
  [[maybe_unused]] const ssize_t written = ::write(raise_, &byte, 1);
}

void WakeEvent::Drain() const noexcept {
  char bytes[64];
  while (::read(wait_, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace padwright::cli
