// The station's devices on Linux: a hidraw adapter (with its own libudev context) for the
// station's loop and one for each worker, and waits in poll() on udev notifications.
#pragma once

#include <memory>

#include "cli/StationDevices.h"
#include "hid/linux/LinuxDeviceServices.h"

namespace padwright::cli {

class LinuxStationDevices final : public StationDevices {
 public:
  DeviceServices& services() override { return services_; }
  std::unique_ptr<DeviceServices> WorkerServices() override {
    return std::make_unique<LinuxDeviceServices>();
  }
  std::unique_ptr<DeviceWaiter> Waiter(DeviceServices& services, int wakeFd) override {
    return std::make_unique<NotificationWaiter>(services, wakeFd);
  }

 private:
  LinuxDeviceServices services_;
};

}  // namespace padwright::cli
