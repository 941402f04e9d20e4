// Finding a present HID device by its USB vendor and product ID.
#pragma once

#include <cstdint>
#include <memory>

#include "hid/DeviceServices.h"

namespace padwright {

// At most this many interfaces are looked at in one scan.
inline constexpr std::size_t kMaxScannedInterfaces = 127;

// Opens the first present HID interface (in enumeration order) with these IDs; nullptr when
// there is none. Every other interface opened on the way is closed again.
std::unique_ptr<HidConnection> FindHidDevice(DeviceServices& services, std::uint16_t vendorId,
                                             std::uint16_t productId);

}  // namespace padwright
