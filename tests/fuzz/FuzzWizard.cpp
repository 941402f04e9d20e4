// Fuzzes the wizard on the headless window with arbitrary event sequences: the input's bytes
// become device arrivals and removals, clicks, close requests, loader faults and the pad's
// return (tests/faults/WizardChaos.h says how), played on the simulated pad's virtual clock with
// a short image. Whatever happens: no crash, no success screen unless the run's own verdict, the
// loader gone and the pad back all hold at the judgement, every run ends, and no connection is
// left open but the loader's handle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"
#include "tests/faults/WizardChaos.h"

namespace {

using namespace padwright;

// Events later than this are dropped; the story then runs on long enough for the longest read
// time-out, the judgement and its pause.
constexpr Milliseconds kLastEventMs = 60000;
constexpr Milliseconds kAfterEventsMs = 45000;

// Intel HEX text of a `bytes`-byte image at address 0, 16 bytes per record.
std::string SmallImage(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t off = 0; off < bytes; off += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes - off);
    std::vector<std::uint8_t> rec = {static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(off >> 8),
                                     static_cast<std::uint8_t>(off), 0};
    for (std::size_t i = 0; i < n; ++i) rec.push_back(static_cast<std::uint8_t>(off * 5 + i * 3));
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
  static const std::string kHex = SmallImage(1000);
  static const std::uint16_t kSum = [] {
    FirmwareImage image;
    image.Load(SplitLines(kHex));
    return Sum16(image.bytes());
  }();
  static const EditionProfile kEdition{"fuzz", "Fuzz", kHex, kSum, false};

  std::vector<chaos::Event> events = chaos::EventsFromBytes(std::span(data, size));
  std::erase_if(events, [](const chaos::Event& e) { return e.atMs > kLastEventMs; });
  const Milliseconds last = events.empty() ? 0 : events.back().atMs;

  chaos::Story story(kEdition, {0x0416, 0x5020});
  const chaos::StoryResult result = story.Play(events, last + kAfterEventsMs);
  if (!result.violations.empty()) {
    for (const std::string& v : result.violations)
      std::fprintf(stderr, "violation: %s\n", v.c_str());
    std::abort();
  }
  return 0;
}
