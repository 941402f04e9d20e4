/*
 * Labels each request with its index, command count and chunk, then finds the first fault that
 * covers those labels. See must run once per request, before the loader handles it, since it
 * counts on every call and works out the chunk from the loader's current byte count. FaultFor only
 * compares and keeps no state.
 */
#include "sim/FaultMatching.h"

#include "isp/IspPacket.h"

namespace padwright::sim {

RequestSeen RequestCounter::See(std::uint32_t k, const EmulatedLoader& loader,
                                const Report& request) {
  RequestSeen seen;
  seen.index = k;
  seen.command = GetLe32(Payload(request), kOffCommand);
  seen.occurrence = ++commandsSeen_[seen.command];
  // A Continue in a programming run carries the chunk after the bytes programmed so far; after a
  // Resend rewound the last one, that is the same chunk again.
  if (seen.command == kCmdContinue && loader.programming() &&
      loader.programmedBytes() >= kFirstChunkSize &&
      loader.programmedBytes() < loader.programSize()) {
    seen.chunk =
        static_cast<std::uint32_t>((loader.programmedBytes() - kFirstChunkSize) / kDataSize) + 1;
    seen.sending = ++chunkSendings_[seen.chunk];
  }
  return seen;
}

const Fault* FaultFor(std::span<const Fault> faults, const RequestSeen& request) {
  // Subtracting after the lower bound check avoids the overflow that n + count could have; n = 2
  // with count = 3 covers 2, 3 and 4.
  const auto within = [](std::uint32_t value, const Fault& f) {
    return value >= f.request.n && value - f.request.n < f.count;
  };
  for (const Fault& f : faults) {
    switch (f.request.by) {
      case FaultTarget::By::Index:
        if (within(request.index, f)) return &f;
        break;
      case FaultTarget::By::Command:
        if (request.command == f.request.command && within(request.occurrence, f)) return &f;
        break;
      case FaultTarget::By::Chunk:
        // Chunk 0 means the request carries no chunk, so it matches nothing, not even a target
        // with n = 0.
        if (request.chunk != 0 && request.chunk == f.request.n &&
            request.sending >= f.request.sending && request.sending - f.request.sending < f.count) {
          return &f;
        }
        break;
    }
  }
  return nullptr;
}

}  // namespace padwright::sim
