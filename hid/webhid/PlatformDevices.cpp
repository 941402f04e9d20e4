// OpenPlatformDevices in the browser: WebHID.
#include "hid/PlatformDevices.h"

#include "hid/webhid/WebHidDeviceServices.h"

namespace padwright {

// The check precedes construction, so a browser without WebHID ends in NoPlatformDevices before
// the page's device side is started. The options have no effect here.
std::unique_ptr<DeviceServices> OpenPlatformDevices(const PlatformDeviceOptions&) {
  if (!WebHidAvailable()) {
    throw NoPlatformDevices(
        "this browser has no WebHID (navigator.hid): use a Chromium-based browser (Chrome, Edge, "
        "Opera) on a computer, or the Windows or Linux program");
  }
  return std::make_unique<WebHidDeviceServices>();
}

}  // namespace padwright
