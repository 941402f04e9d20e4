// On Windows the real devices are the HID interfaces SetupAPI lists; notifications go to the
// window given.
#include "hid/PlatformDevices.h"

#include "hid/win32/Win32DeviceServices.h"

namespace padwright {

std::unique_ptr<DeviceServices> OpenPlatformDevices(const PlatformDeviceOptions& options) {
  return std::make_unique<win32::Win32DeviceServices>(
      static_cast<HWND>(options.notificationWindow));
}

}  // namespace padwright
