// Which request an injected fault hits: by its index, as the n-th request with a command, or as a
// sending of one of the image's chunks. Whoever plays the loader (the simulated bus, a USB gadget)
// sees each request here before the loader handles it.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "hid/DeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "sim/SimulatedBus.h"

namespace padwright::sim {

// A request as the faults address it.
struct RequestSeen {
  std::uint32_t index = 0;       // among all the requests the loaders received
  std::uint32_t command = 0;     // its command
  std::uint32_t occurrence = 0;  // 1-based, among the requests with that command
  std::uint32_t chunk = 0;       // the image chunk a Continue carries (1-based; 0: none)
  std::uint32_t sending = 0;     // 1-based, among the sendings of that chunk
};

class RequestCounter {
 public:
  // Tells what the k-th request is, before `loader` handles it, and counts it.
  RequestSeen See(std::uint32_t k, const EmulatedLoader& loader, const Report& request);

 private:
  std::map<std::uint32_t, std::uint32_t> commandsSeen_;   // requests received, per command
  std::map<std::uint32_t, std::uint32_t> chunkSendings_;  // sendings, per image chunk
};

// The first of `faults` that hits the request, if any.
const Fault* FaultFor(std::span<const Fault> faults, const RequestSeen& request);

}  // namespace padwright::sim
