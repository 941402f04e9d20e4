#include "cli/DeviceWaiter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sim/SimulatedPad.h"

namespace padwright::cli {

NotificationWaiter::NotificationWaiter(DeviceServices& os)
    : os_(os), notifications_(os.RegisterForNotifications()) {}

bool NotificationWaiter::WaitForChange(std::optional<Milliseconds> timeout) {
  const std::uint32_t start = os_.TickCount();
  const int fd = notifications_ ? notifications_->PollFd() : -1;
  for (;;) {
    if (notifications_ && !notifications_->TakePending().empty()) return true;
    const Milliseconds elapsed = os_.TickCount() - start;
    if (timeout && elapsed >= *timeout) return false;
    const std::optional<Milliseconds> remaining =
        timeout ? std::optional<Milliseconds>(*timeout - elapsed) : std::nullopt;

    if (fd < 0) {
      // Nothing to block on: pause, then let the caller look at the bus again.
      const Milliseconds pause = remaining ? std::min(*remaining, kRescanMs) : kRescanMs;
      os_.Sleep(pause);
      return !remaining || pause < *remaining;
    }

    pollfd entry{fd, POLLIN, 0};
    const int wait =
        remaining ? static_cast<int>(std::min<Milliseconds>(*remaining, 0x7FFFFFFF)) : -1;
    const int ready = ::poll(&entry, 1, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0) return false;
    // Readable (or interrupted): take what is pending and, if it was nothing for us, go on
    // waiting with what is left of the time-out.
  }
}

SimulatedWaiter::SimulatedWaiter(sim::SimulatedPad& pad)
    : pad_(pad), notifications_(pad.RegisterForNotifications()) {}

bool SimulatedWaiter::WaitForChange(std::optional<Milliseconds> timeout) {
  const Milliseconds start = pad_.Now();
  const std::optional<Milliseconds> deadline =
      timeout ? std::optional<Milliseconds>(start + *timeout) : std::nullopt;
  for (;;) {
    if (!notifications_->TakePending().empty()) return true;
    const Milliseconds now = pad_.Now();
    if (deadline && now >= *deadline) return false;
    const std::optional<Milliseconds> next = pad_.NextActionTime();
    if (!next && !deadline) return false;  // nothing is scheduled, so nothing will ever change
    Milliseconds target = next ? *next : *deadline;
    if (deadline) target = std::min(target, *deadline);
    pad_.AdvanceTo(std::max(target, now));
  }
}

}  // namespace padwright::cli
