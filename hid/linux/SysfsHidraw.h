// The hidraw nodes as sysfs describes them, read straight from its files: each node's name, its
// identity from the HID_ID of the hid device above it and the USB port that device hangs off,
// without opening a node or asking udev to build a device object per node and per parent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/DeviceServices.h"

namespace padwright {

struct SysfsHidraw {
  unsigned long number = 0;  // N of hidrawN
  HidInterface entry;        // "/dev/hidrawN", identity (when HID_ID says), port (when on USB)
};

// Every hidraw node under `sysfs` (normally "/sys"), ordered by N as a number: one directory
// read of class/hidraw, then per node one link and one small file (its hid device's uevent). A
// node whose entry vanishes while it is read (unplugged during the scan) is left out.
std::vector<SysfsHidraw> ReadSysfsHidraw(const std::string& sysfs);

// The USB port in the sysfs device path of a hidraw node: the name of the USB device whose
// interface the node's hid device hangs off, "1-2.3" for port 3 of the hub on port 2 of bus 1.
// Empty when the hid device is not a USB interface's (Bluetooth, also under a USB dongle; I2C;
// uhid) or the path is not a hidraw node's.
std::string UsbPortInDevicePath(std::string_view devicePath);

// The value of KEY in the text of a uevent file ("KEY=value" lines); nullopt when absent.
std::optional<std::string> UeventValue(std::string_view uevent, std::string_view key);

// Vendor and product from a hid device's HID_ID property, "bus:vvvvvvvv:pppppppp" in hex;
// nullopt unless the text has exactly that shape and both IDs fit in 16 bits.
std::optional<HidAttributes> ParseHidId(std::string_view hidId);

}  // namespace padwright
