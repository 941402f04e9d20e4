// What the simulated loader received and holds, for tests of whole runs.
#pragma once

#include <cstdint>
#include <vector>

#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "isp/UpdateRun.h"
#include "sim/Cipher.h"
#include "sim/SimulatedBus.h"

namespace padwright::testsupport {

// The command of every request the loaders received, in order.
inline std::vector<std::uint32_t> RequestCommands(const sim::SimulatedBus& pad) {
  std::vector<std::uint32_t> commands;
  for (const sim::TraceEntry& e : pad.trace()) {
    if (e.direction == sim::TraceDirection::Request) {
      commands.push_back(GetLe32(Payload(e.bytes), kOffCommand));
    }
  }
  return commands;
}

// The engine's image as the loader should hold it in flash (deciphered for an enciphered
// edition).
inline std::vector<std::uint8_t> ExpectedFlash(const UpdateEngine& engine) {
  const auto bytes = engine.image().bytes();
  std::vector<std::uint8_t> flash(bytes.begin(), bytes.end());
  if (engine.edition().enciphered) sim::DecipherBytes(engine.image().startAddress(), flash);
  return flash;
}

// What the last loader's flash holds where the engine's image belongs.
inline std::vector<std::uint8_t> FlashUnderImage(const sim::SimulatedBus& pad,
                                                 const UpdateEngine& engine) {
  const auto aprom = pad.loader()->aprom();
  const auto start = aprom.begin() + engine.image().startAddress();
  return {start, start + engine.image().size()};
}

inline std::vector<std::uint8_t> ExpectedFlash(const UpdateRun& run) {
  return ExpectedFlash(run.engine());
}
inline std::vector<std::uint8_t> FlashUnderImage(const sim::SimulatedBus& pad,
                                                 const UpdateRun& run) {
  return FlashUnderImage(pad, run.engine());
}

}  // namespace padwright::testsupport
