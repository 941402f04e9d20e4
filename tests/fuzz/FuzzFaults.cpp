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
#include "sim/SimulatedPad.h"

namespace {

using namespace padwright;

std::string SmallImage(std::size_t bytes) {
  std::string text;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t off = 0; off < bytes; off += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes - off);
    std::vector<std::uint8_t> rec = {static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(off >> 8),
                                     static_cast<std::uint8_t>(off), 0};
    for (std::size_t i = 0; i < n; ++i) rec.push_back(static_cast<std::uint8_t>(off * 7 + i));
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
    rec.push_back(static_cast<std::uint8_t>(0 - sum));
    text += ':';
    for (std::uint8_t b : rec) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    text += '\n';
  }
  return text + ":00000001FF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::string kHex = SmallImage(600);
  static const std::uint16_t kSum = [] {
    FirmwareImage image;
    image.Load(SplitLines(kHex));
    return Sum16(image.bytes());
  }();
  const EditionProfile edition{"fuzz", "Fuzz", kHex, kSum, false};

  sim::SimulatedPad pad;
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
  engine.deviceHandle().Assign(engine.FindHidDevice(LoaderVid, LoaderPid));
  engine.link().CurrentCommand = kCmdGetVersion;
  bool ok = engine.ConnectLoader();
  if (ok) {
    engine.link().PacketCounter = 1;
    engine.link().CurrentCommand = kCmdWriteAprom;
    ok = engine.ProgramAprom();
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
