// Waiting for HID interfaces to come or go, without spinning. What a run needs while it waits for
// a loader to arrive or for the pad to come back; each front gives the wait it has (the OS's
// wait on the device notifications, the simulated pad's clock).
#pragma once

#include <optional>

#include "common/Milliseconds.h"

namespace padwright {

class DeviceWaiter {
 public:
  virtual ~DeviceWaiter() = default;

  // Blocks until an interface may have arrived or left (true: look again) or until `timeout` has
  // passed (false). Without a time-out it waits as long as it takes, and returns false only when
  // nothing can change any more. Events that came since the last call count at once. A waiter
  // given a wake descriptor also returns (true) as soon as that is readable: the caller looks at
  // why (a stop request) before it waits again.
  virtual bool WaitForChange(std::optional<Milliseconds> timeout) = 0;
};

}  // namespace padwright
