// On Linux the real devices are the hidraw nodes.
#include "hid/PlatformDevices.h"

#include "hid/linux/LinuxDeviceServices.h"

namespace padwright {

std::unique_ptr<DeviceServices> OpenPlatformDevices(const PlatformDeviceOptions&) {
  try {
    return std::make_unique<LinuxDeviceServices>();
  } catch (const std::runtime_error& e) {
    throw NoPlatformDevices(e.what());
  }
}

}  // namespace padwright
