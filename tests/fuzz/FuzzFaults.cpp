// Fuzzes a whole update on the simulated pad whose loader misbehaves as the input says: each
// 4-byte group places one fault (kind, request index, how many requests in a row). Whatever
// happens, the run ends, leaks no handle, and reports success only when the flash holds the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "sim/SimulatedBus.h"
#include "testing/HexText.h"

using namespace padwright;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::string kHex = testsupport::HexTextOf(testsupport::RampImage(600, 0, 7));
  static const std::uint16_t kSum = [] {
    FirmwareImage image;
    image.Load(SplitLines(kHex));
    return Sum16(image.bytes());
  }();
  const EditionProfile edition{"fuzz", "Fuzz", kHex, kSum, false};

  sim::SimulatedBus pad;
  sim::LoaderConfig config;
  config.version = static_cast<std::uint8_t>(33 + data[0] % 8);  // 33 .. 40
  pad.PlugLoader(config);
  pad.SetPadReturn({1, 2}, (data[1] & 1) ? std::optional<Milliseconds>{} : Milliseconds{1500});
  for (std::size_t i = 2; i + 4 <= size; i += 4) {
    sim::Fault fault;
    fault.kind = static_cast<sim::FaultKind>(data[i] % 7);
    fault.request = data[i + 1] % 32;
    fault.count = 1u + data[i + 2] % 20;
    fault.delayMs = data[i + 3] * 100u;
    pad.AddFault(fault);
  }

  UpdateEngine engine(pad, edition, {1, 2});
  engine.OpenLoader();
  bool ok = engine.ConnectForUpdate();
  if (ok) {
    ok = engine.ProgramForUpdate();
  }
  engine.EndSession();
  if (pad.openConnections() != 0) std::abort();
  if (ok) {
    const auto flash = pad.loader()->aprom();
    const auto image = engine.image().bytes();
    if (!std::equal(image.begin(), image.end(), flash.begin() + engine.image().startAddress())) {
      std::abort();
    }
  }
  return 0;
}
