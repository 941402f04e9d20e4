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
#include "testing/HexText.h"
#include "tests/faults/WizardChaos.h"

namespace {

using namespace padwright;

// Events later than this are dropped; the story then runs on long enough for the longest read
// time-out, the judgement and its pause.
constexpr Milliseconds kLastEventMs = 60000;
constexpr Milliseconds kAfterEventsMs = 45000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kHex = testsupport::HexTextOf(testsupport::RampImage(1000, 0, 3));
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
