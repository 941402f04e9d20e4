// The command line's waits for HID interfaces to come or go, without spinning: in the OS's wait
// on the device notifications, or by moving the simulated pad's clock to its next event.
#pragma once

#include <memory>
#include <optional>

#include "hid/DeviceServices.h"
#include "hid/DeviceWaiter.h"

namespace padwright::sim {
class SimulatedBus;
}

namespace padwright::cli {

// Blocks in poll() on the notification descriptor. A platform without one (or a registration
// that failed) gets a fresh look every kRescanMs instead.
class NotificationWaiter final : public DeviceWaiter {
 public:
  static constexpr Milliseconds kRescanMs = 250;

  // Registers for notifications at once, so nothing that happens after construction is missed.
  // `wakeFd` (or -1): readable when the wait is to end early.
  explicit NotificationWaiter(DeviceServices& services, int wakeFd = -1);

  bool WaitForChange(std::optional<Milliseconds> timeout) override;

 private:
  DeviceServices& services_;
  int wakeFd_;
  std::unique_ptr<DeviceNotifications> notifications_;
};

// Advances the simulated pad's clock to its next scheduled event (virtual time jumps, real time
// waits) and reports the arrivals and removals that brought. On the real-time clock the wait
// blocks in poll() on `wakeFd` until the event is due, so it can end early.
class SimulatedWaiter final : public DeviceWaiter {
 public:
  explicit SimulatedWaiter(sim::SimulatedBus& pad, int wakeFd = -1);

  bool WaitForChange(std::optional<Milliseconds> timeout) override;

 private:
  sim::SimulatedBus& pad_;
  int wakeFd_;
  std::unique_ptr<DeviceNotifications> notifications_;
};

}  // namespace padwright::cli
