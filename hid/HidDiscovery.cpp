#include "hid/HidDiscovery.h"

#include <algorithm>
#include <string>
#include <vector>

namespace padwright {

std::unique_ptr<HidConnection> FindHidDevice(DeviceServices& services, std::uint16_t vendorId,
                                             std::uint16_t productId) {
  const std::vector<std::string> paths = services.ListHidInterfaces();
  const std::size_t count = std::min(paths.size(), kMaxScannedInterfaces);
  for (std::size_t index = 0; index < count; ++index) {
    std::unique_ptr<HidConnection> device = services.Open(paths[index]);
    if (!device) continue;
    const std::optional<HidAttributes> attributes = device->GetAttributes();
    if (attributes && attributes->vendorId == vendorId && attributes->productId == productId) {
      return device;
    }
  }
  return nullptr;
}

}  // namespace padwright
