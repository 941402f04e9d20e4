// Where a HID interface's USB device is plugged in, from what the configuration manager tells of
// the device nodes above the interface: the USB device's location path (or its location
// information where no path is recorded). A pad that restarts re-enumerates on the same port
// under a new interface path, so this is what tells "the same pad" from "another pad".
#pragma once

#include <string>
#include <string_view>

namespace padwright::win32 {

// Whether a device instance ID names a USB device itself ("USB\VID_0416&PID_A316\6&2c1&0&2"),
// not one of its interfaces ("USB\VID_…&MI_00\…") nor anything enumerated by another bus.
bool IsUsbDeviceInstance(std::string_view instanceId);

// The port from a USB device's registry properties: the first of its location paths (a
// REG_MULTI_SZ, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)\0\0"), else its location
// information ("Port_#0003.Hub_#0002"); empty when neither says anything.
std::string PortFromLocation(std::string_view locationPaths, std::string_view locationInformation);

}  // namespace padwright::win32
