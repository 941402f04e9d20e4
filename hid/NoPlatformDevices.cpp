// A build without an adapter for real devices: every program still runs on the simulated pad.
#include "hid/PlatformDevices.h"

namespace padwright {

std::unique_ptr<DeviceServices> OpenPlatformDevices(const PlatformDeviceOptions&) {
  throw NoPlatformDevices(
      "this build has no HID backend for real devices; use --simulate to run on the simulated "
      "pad");
}

}  // namespace padwright
