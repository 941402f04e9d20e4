/*
 * Runs every lookup through one scan, which filters the snapshot by selector and IDs, opens the
 * candidates that are left and hands each match to a visitor. The visitor's return value decides
 * whether the scan goes on: a lookup for one device stops at the first usable match, a listing
 * runs to the end. Ownership of an open connection passes to the visitor, and one it does not keep
 * is closed.
 */
#include "hid/HidDiscovery.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace padwright {
namespace {

bool Matches(const HidAttributes& attributes, std::uint16_t vendorId, std::uint16_t productId) {
  return attributes.vendorId == vendorId && attributes.productId == productId;
}

// Visits the interfaces a scan looks at with the open connection of each that has the IDs (or
// the reason it could not be opened); `visit` returns true to stop.
template <typename Visit>
void Scan(DeviceServices& services, std::uint16_t vendorId, std::uint16_t productId,
          const DeviceSelector& selector, Visit visit) {
  std::vector<HidInterface> interfaces = services.DescribeHidInterfaces();
  // The cap applies before the selector: of 130 interfaces the last 3 are never looked at, even
  // when the selector names one of them.
  const std::size_t count = std::min(interfaces.size(), kMaxScannedInterfaces);
  for (std::size_t index = 0; index < count; ++index) {
    HidInterface& candidate = interfaces[index];
    if (!selector.Accepts(candidate)) continue;
    const bool known = candidate.identity.has_value();
    if (known && !Matches(*candidate.identity, vendorId, productId)) continue;
    OpenResult opened = services.OpenInterface(candidate.path);
    if (!opened.connection) {
      // Only an interface known to match is worth a word; the others are simply skipped.
      if (known && visit(std::move(candidate), OpenResult{nullptr, std::move(opened.error)})) {
        return;
      }
      continue;
    }
    const std::optional<HidAttributes> attributes = opened.connection->GetAttributes();
    // Leaving the iteration here destroys `opened`, which closes the interface before the next one
    // is tried.
    if (!attributes || !Matches(*attributes, vendorId, productId)) continue;
    // From here the identity is what the open device reported, also where the system had given
    // none.
    candidate.identity = attributes;
    if (visit(std::move(candidate), std::move(opened))) return;
  }
}

}  // namespace

Discovery LocateHidDevice(DeviceServices& services, std::uint16_t vendorId, std::uint16_t productId,
                          const DeviceSelector& selector) {
  Discovery result;
  Scan(services, vendorId, productId, selector, [&](HidInterface where, OpenResult opened) {
    if (!opened.connection) {
      // Copied, and only for the first refusal; returning false lets a later match still open.
      if (!result.inaccessible) result.inaccessible = InaccessibleDevice{where, opened.error};
      return false;
    }
    result.connection = std::move(opened.connection);
    result.where = std::move(where);
    // Keeps `inaccessible` for the case without a connection: if the first match is refused and
    // the second opens, only the second is reported.
    result.inaccessible.reset();
    return true;
  });
  return result;
}

bool HidDevicePresent(DeviceServices& services, std::uint16_t vendorId, std::uint16_t productId,
                      const DeviceSelector& selector) {
  bool present = false;
  Scan(services, vendorId, productId, selector, [&](const HidInterface&, const OpenResult&) {
    present = true;
    // One match is enough, even a refused one.
    return true;
  });
  return present;
}

std::unique_ptr<HidConnection> FindHidDevice(DeviceServices& services, std::uint16_t vendorId,
                                             std::uint16_t productId) {
  return LocateHidDevice(services, vendorId, productId).connection;
}

std::vector<MatchingDevice> ListMatchingDevices(DeviceServices& services, std::uint16_t vendorId,
                                                std::uint16_t productId) {
  std::vector<MatchingDevice> found;
  Scan(services, vendorId, productId, {}, [&](HidInterface where, OpenResult opened) {
    std::optional<OpenError> error;
    if (!opened.connection) error = std::move(opened.error);
    found.push_back({std::move(where), std::move(error)});
    return false;
  });
  return found;
}

}  // namespace padwright
