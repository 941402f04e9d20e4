// The wizard on the headless window under random but reproducible interleavings of device
// arrivals and removals, clicks, close requests, loader faults and timer ticks, during and after
// an Update run of the second edition. Each seed is one story; the invariants are those of
// WizardChaos.h. A few fixed stories first show what the checks see.
//
// PADWRIGHT_FAULT_STRIDE=n plays every n-th seed only (for the sanitizer build).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "tests/faults/WizardChaos.h"

namespace padwright::chaos {
namespace {

constexpr UsbIdentity kPad{0x0416, 0x5020};
constexpr Milliseconds kStoryMs = 45000;
constexpr std::uint32_t kSeedsPerPart = 400;

std::uint32_t Stride() {
  const char* text = std::getenv("PADWRIGHT_FAULT_STRIDE");
  if (text == nullptr) return 1;
  const long value = std::strtol(text, nullptr, 10);
  return value >= 1 ? static_cast<std::uint32_t>(value) : 1;
}

std::string Violations(const StoryResult& result) {
  std::string text;
  for (const std::string& v : result.violations) text += "\n  " + v;
  return text;
}

// ---- fixed stories: the checks see the outcomes they should --------------------------------

TEST(WizardChaosHarness, ACleanRunEndsOnTheSuccessScreen) {
  Story story(SecondEdition(), kPad);
  const StoryResult result =
      story.Play({{0, Action::PlugLoader, 0, 0}, {500, Action::ClickButtons, 0, 0}}, kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.runsStarted, 1u);
  EXPECT_EQ(result.successScreens, 1u);
  EXPECT_EQ(result.failureScreens, 0u);
}

TEST(WizardChaosHarness, APadThatNeverReturnsEndsOnTheFailureScreen) {
  Story story(SecondEdition(), kPad);
  const StoryResult result = story.Play({{0, Action::PlugLoader, 0, 0},
                                         {0, Action::PadReturn, 255, 0},
                                         {500, Action::ClickButtons, 0, 0}},
                                        kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.lastResult, Shown::Failure);
  EXPECT_EQ(result.successScreens, 0u);
}

TEST(WizardChaosHarness, TheLoaderPulledDuringTheRunEndsOnTheFailureScreen) {
  Story story(SecondEdition(), kPad);
  // The run starts at 0.5 s and programs for some 3 s from about 1 s on; the read that was
  // under way when the loader went runs out its 20 s time-out before the run fails.
  const StoryResult result = story.Play({{0, Action::PlugLoader, 0, 0},
                                         {500, Action::ClickButtons, 0, 0},
                                         {2500, Action::UnplugLoader, 0, 0}},
                                        kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.runsStarted, 1u);
  EXPECT_EQ(result.lastResult, Shown::Failure);
}

TEST(WizardChaosHarness, ADamagedDataReplyIsRepairedAndTheRunSucceeds) {
  Story story(SecondEdition(), kPad);
  // Request 400 is a Continue packet; its reply comes back with a wrong checksum echo.
  const StoryResult result = story.Play({{0, Action::PlugLoader, 0, 0},
                                         {0, Action::Fault, 3, 400},
                                         {500, Action::ClickButtons, 0, 0}},
                                        kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.lastResult, Shown::Success);
}

TEST(WizardChaosHarness, AMouseUnpluggedMidRunBringsUpdateBackAndTheRunStillSucceeds) {
  Story story(SecondEdition(), kPad);
  const StoryResult result = story.Play({{0, Action::PlugLoader, 0, 0},
                                         {0, Action::PlugOther, 0, 0},
                                         {500, Action::ClickButtons, 0, 0},
                                         {2500, Action::UnplugOther, 0, 0},
                                         // "Update" is back on the ready screen; pressed again.
                                         {2600, Action::ClickButtons, 0, 0}},
                                        kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.runsStarted, 1u) << "a press during the run starts no second run";
  EXPECT_EQ(result.lastResult, Shown::Success);
}

TEST(WizardChaosHarness, APadOnAnotherPortWhenTheLoaderVanishesBeforeRunApromIsNotThePadBack) {
  // Found by FuzzWizard: the loader leaves the bus just as RunAprom reaches it (request 1248 of
  // the second edition's run), while a pad under its own identity is on the bus all along, on a
  // port of its own. The run's verdict holds and the loader is gone, but no pad came back on the
  // loader's port: the pad that was there all along is not the updated one, so failure.
  Story story(SecondEdition(), kPad);
  const StoryResult result = story.Play({{0, Action::PlugLoader, 0, 0},
                                         {0, Action::PlugGamepad, 0, 0},
                                         {0, Action::Fault, 6, 1248},
                                         {500, Action::ClickButtons, 0, 0}},
                                        kStoryMs);
  EXPECT_TRUE(result.violations.empty()) << Violations(result);
  EXPECT_EQ(result.lastResult, Shown::Failure);
}

// ---- random stories ---------------------------------------------------------------------------

class WizardInterleavings : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WizardInterleavings, HoldTheInvariants) {
  const std::uint32_t part = GetParam();
  const std::uint32_t stride = Stride();
  std::size_t stories = 0;
  std::size_t success = 0;
  std::size_t failure = 0;
  std::size_t none = 0;
  std::size_t runs = 0;
  for (std::uint32_t i = 0; i < kSeedsPerPart; i += stride) {
    const std::uint32_t seed = part * kSeedsPerPart + i;
    const std::size_t count = 8 + seed % 25;
    Story story(SecondEdition(), kPad);
    const StoryResult result = story.Play(RandomEvents(seed, kStoryMs, count), kStoryMs);
    ++stories;
    runs += result.runsStarted;
    switch (result.lastResult) {
      case Shown::Success:
        ++success;
        break;
      case Shown::Failure:
        ++failure;
        break;
      case Shown::None:
        ++none;
        break;
    }
    EXPECT_TRUE(result.violations.empty()) << "seed " << seed << ":" << Violations(result);
  }
  std::ostringstream row;
  row << "| part " << part << " | stories " << std::setw(3) << stories << " | runs " << std::setw(3)
      << runs << " | success " << std::setw(3) << success << " | failure " << std::setw(3)
      << failure << " | no result " << std::setw(3) << none << " |";
  std::cout << row.str() << '\n' << std::flush;
  EXPECT_GT(runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Parts, WizardInterleavings, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                           return std::to_string(param.param);
                         });

}  // namespace
}  // namespace padwright::chaos
