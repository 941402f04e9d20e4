// The machine's own HID devices, through the adapter this program was built with: hidraw and
// libudev on Linux, SetupAPI and hid.dll on Windows, WebHID in the browser. Which adapter that is
// is decided once, by the library the program links (padwright_platform_devices); nothing above
// the port names an adapter.
#pragma once

#include <memory>
#include <stdexcept>

#include "hid/DeviceServices.h"

namespace padwright {

struct PlatformDeviceOptions {
  // Where the system delivers arrival and removal notifications, on a system that delivers them
  // as messages to a window (an HWND on Windows); ignored elsewhere.
  void* notificationWindow = nullptr;
};

// Thrown by OpenPlatformDevices when the program was built without an adapter for real devices,
// or the adapter cannot start at all; what() says which.
class NoPlatformDevices : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new set of device services on the real devices. Each call gives an object of its own, for
// a thread of its own where the adapter needs that.
std::unique_ptr<DeviceServices> OpenPlatformDevices(const PlatformDeviceOptions& options = {});

}  // namespace padwright
