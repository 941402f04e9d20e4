#include "cli/DeviceWaiters.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sim/SimulatedBus.h"

namespace padwright::cli {

namespace {

int PollTimeout(std::optional<Milliseconds> remaining) {
  return remaining ? static_cast<int>(std::min<Milliseconds>(*remaining, 0x7FFFFFFF)) : -1;
}

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

NotificationWaiter::NotificationWaiter(DeviceServices& services, int wakeFd)
    : services_(services), wakeFd_(wakeFd), notifications_(services.RegisterForNotifications()) {}

bool NotificationWaiter::WaitForChange(std::optional<Milliseconds> timeout) {
  const std::uint32_t start = services_.TickCount();
  const int fd = notifications_ ? notifications_->PollFd() : -1;
  for (;;) {
    if (notifications_ && !notifications_->TakePending().empty()) return true;
    if (Readable(wakeFd_)) return true;
    const Milliseconds elapsed = services_.TickCount() - start;
    if (timeout && elapsed >= *timeout) return false;
    const std::optional<Milliseconds> remaining =
        timeout ? std::optional<Milliseconds>(*timeout - elapsed) : std::nullopt;

    if (fd < 0) {
      // Nothing to block on: pause (ended early by the wake descriptor), then let the caller
      // look at the bus again.
      const Milliseconds pause = remaining ? std::min(*remaining, kRescanMs) : kRescanMs;
      if (wakeFd_ >= 0) {
        pollfd wake{wakeFd_, POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(pause)) > 0) return true;
      } else {
        services_.Sleep(pause);
      }
      return !remaining || pause < *remaining;
    }

    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(entries, wakeFd_ >= 0 ? 2 : 1, PollTimeout(remaining));
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0) return false;
    // Readable (or interrupted): take what is pending and, if it was nothing for us, go on
    // waiting with what is left of the time-out.
  }
}

SimulatedWaiter::SimulatedWaiter(sim::SimulatedBus& pad, int wakeFd)
    : pad_(pad), wakeFd_(wakeFd), notifications_(pad.RegisterForNotifications()) {}

bool SimulatedWaiter::WaitForChange(std::optional<Milliseconds> timeout) {
  const bool limited = timeout.has_value();
  const Milliseconds deadline = pad_.Now() + timeout.value_or(0);
  const bool realTime = pad_.mode() == sim::ClockMode::RealTime;
  for (;;) {
    if (!notifications_->TakePending().empty()) return true;
    if (Readable(wakeFd_)) return true;
    const Milliseconds now = pad_.Now();
    if (limited && now >= deadline) return false;
    // In real time replies are delivered by their readers; only what changes the bus matters.
    const std::optional<Milliseconds> next =
        realTime ? pad_.NextBusChangeTime() : pad_.NextActionTime();
    if (!next && !limited) {
      // Nothing is scheduled. On the virtual clock nothing will ever change; in real time other
      // threads may still act on the bus and say so through the wake descriptor.
      if (!realTime || wakeFd_ < 0) return false;
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, -1);
      continue;
    }
    Milliseconds target = next.value_or(deadline);
    if (limited) target = std::min(target, deadline);
    if (realTime && wakeFd_ >= 0 && target > now) {
      // Wait for the event's time in the OS, where the wake descriptor can end it early.
      pollfd wake{wakeFd_, POLLIN, 0};
      // Readable, or a signal came (whose handler may just have made it readable): look again.
      if (::poll(&wake, 1, PollTimeout(target - now)) != 0) continue;
    }
    pad_.AdvanceTo(std::max(target, now));
  }
}

}  // namespace padwright::cli
