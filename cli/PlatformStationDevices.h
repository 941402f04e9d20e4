// The station's devices on the machine's real HID devices: services of their own for the
// station's loop and for each worker (the Linux adapter's libudev context serves one thread at a
// time), and waits in poll() on their notifications.
#pragma once

#include <memory>

#include "cli/StationDevices.h"
#include "hid/PlatformDevices.h"

namespace padwright::cli {

class PlatformStationDevices final : public StationDevices {
 public:
  PlatformStationDevices() : services_(OpenPlatformDevices()) {}

  DeviceServices& services() override { return *services_; }
  std::unique_ptr<DeviceServices> WorkerServices() override { return OpenPlatformDevices(); }
  std::unique_ptr<DeviceWaiter> Waiter(DeviceServices& services, int wakeFd) override {
    return std::make_unique<NotificationWaiter>(services, wakeFd);
  }

 private:
  std::unique_ptr<DeviceServices> services_;
};

}  // namespace padwright::cli
