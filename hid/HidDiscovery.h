// Finding a present HID device by its USB vendor and product ID.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/DeviceServices.h"

namespace padwright {

// At most this many interfaces are looked at in one scan.
inline constexpr std::size_t kMaxScannedInterfaces = 127;

// Narrows a lookup to one device: by its USB port, or by its interface path. Empty: any.
struct DeviceSelector {
  std::string port;
  std::string path;

  bool Accepts(const HidInterface& candidate) const {
    return (port.empty() || candidate.port == port) && (path.empty() || candidate.path == path);
  }
};

// A matching interface that is present but could not be opened, and why.
struct InaccessibleDevice {
  HidInterface where;
  OpenError error;
};

struct Discovery {
  std::unique_ptr<HidConnection> connection;  // the first matching interface, open; or nullptr
  HidInterface where;                         // that interface, when there is one
  // Without a connection: the first matching interface that could not be opened, if any.
  std::optional<InaccessibleDevice> inaccessible;
};

// Scans the first kMaxScannedInterfaces interfaces in enumeration order. An interface whose
// identity the OS tells without opening is opened only when it matches; the others are opened to
// read their attributes. Interfaces that cannot be opened or read are skipped; the first matching
// one that cannot be opened is reported when no later one opens.
Discovery LocateHidDevice(DeviceServices& services, std::uint16_t vendorId, std::uint16_t productId,
                          const DeviceSelector& selector = {});

// Whether an interface with these IDs is present among the first kMaxScannedInterfaces. One the
// system names without opening it counts whether or not it can be opened (another program may
// hold it); the others are opened to read their attributes and closed again.
bool HidDevicePresent(DeviceServices& services, std::uint16_t vendorId, std::uint16_t productId,
                      const DeviceSelector& selector = {});

// Opens the first present HID interface (in enumeration order) with these IDs; nullptr when
// there is none. Every other interface opened on the way is closed again.
std::unique_ptr<HidConnection> FindHidDevice(DeviceServices& services, std::uint16_t vendorId,
                                             std::uint16_t productId);

// One present interface with the IDs looked for; `error` is set when it cannot be opened.
struct MatchingDevice {
  HidInterface where;
  std::optional<OpenError> error;
};

// Every interface among the first kMaxScannedInterfaces with these IDs, in enumeration order;
// each is opened once to confirm its access and closed again.
std::vector<MatchingDevice> ListMatchingDevices(DeviceServices& services, std::uint16_t vendorId,
                                                std::uint16_t productId);

}  // namespace padwright
