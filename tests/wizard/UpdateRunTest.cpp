// The Update run as the user sees it: the updating screen and its animation, the progress bar,
// devices coming and going during the run, and the judgement five seconds after it.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "WizardTestSupport.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"
#include "tests/support/RunSequence.h"

namespace padwright::wizard_testing {
namespace {

using enum ControlId;
using Screens_ = std::vector<std::string>;

constexpr std::uint64_t kJudgementDelayUs = 5000000;
// A run that ended with its loader pulled is judged sooner: nothing can come back from it.
constexpr std::uint64_t kPulledJudgementUs = std::uint64_t{kPulledJudgementInterval} * 1000;
const std::string kUpdatingUnderReadyPicture = "Image13 Image22 ProgressBar1";

std::string Updating(int picture) {
  return "Image" + std::to_string(picture) + " Image22 ProgressBar1";
}

// The time the run ended: its final progress step.
std::uint64_t RunEndUs(const HeadlessWindow& window) {
  return window.progressLog().back().timeUs;
}

// ---- a whole run --------------------------------------------------------------------------------

class FullRun : public Wizard, public ::testing::WithParamInterface<const EditionProfile*> {
 protected:
  FullRun() : Wizard(*GetParam()) {}
};

TEST_P(FullRun, ShowsEveryStepWritesTheImageAndSucceeds) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  window.RunFor(1000);
  const std::size_t firstStep = window.progressLog().size();
  const std::size_t firstScreen = window.screenLog().size();

  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_TRUE(RunUntilResult());

  // The bar: the connect sequence, the programming steps, one step per chunk up to the cap, and
  // one more when the run ends.
  const std::vector<int> expected = testsupport::RunPositions(Chunks());
  ASSERT_EQ(expected.back(), kProgressCap + 1) << "the image is long enough to hit the cap";
  const std::vector<int> all = Positions();
  EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(firstStep), all.end()),
            expected);

  // The screens: "Updating..." under the ready picture until the first tick, then the arrows,
  // going on through the five seconds, then the success screen.
  Screens_ screens;
  for (std::size_t i = firstScreen; i < window.screenLog().size(); ++i)
    screens.push_back(window.screenLog()[i].Describe());
  ASSERT_GE(screens.size(), 5u);
  EXPECT_EQ(screens.front(), kUpdatingUnderReadyPicture);
  for (std::size_t i = 1; i + 1 < screens.size(); ++i)
    EXPECT_EQ(screens[i], Updating(14 + static_cast<int>((i - 1) % 3))) << i;
  EXPECT_EQ(screens.back(), kSuccess);
  EXPECT_LT(window.screenLog()[firstScreen + 1].timeUs, runEnd)
      << "the animation moves while the run is on";

  // The judgement: five seconds after the run, then the window holds still for four.
  EXPECT_EQ(Ticks(TimerId::Timer3), std::vector<std::uint64_t>{runEnd + kJudgementDelayUs});
  EXPECT_EQ(window.screenLog().back().timeUs, runEnd + kJudgementDelayUs);
  ASSERT_EQ(window.pauses().size(), 1u);
  EXPECT_EQ(window.pauses()[0].startUs, runEnd + kJudgementDelayUs);
  EXPECT_EQ(window.pauses()[0].ms, kResultPauseMs);
  EXPECT_GE(window.repaints(), 2u) << "after the run and after the judgement";
  EXPECT_FALSE(window.timer(TimerId::Timer3).enabled);
  EXPECT_FALSE(window.timer(TimerId::Timer1).enabled);
  EXPECT_TRUE(form->UpdateSucceeded());
  EXPECT_FALSE(form->ResultPending());

  // What the loader got.
  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_EQ(Count(kCmdContinue), Chunks());
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  EXPECT_EQ(Commands().back(), kCmdRunAprom);
  EXPECT_EQ(pad.openConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Editions, FullRun, ::testing::Values(&SecondEdition(), &ThirdEdition()),
                         [](const auto& testInfo) { return std::string(testInfo.param->name); });

// ---- the updating animation's interval ----------------------------------------------------------

using testsupport::PrintTo;

struct IntervalCase {
  const char* name;
  bool loaderAtStart;
  Milliseconds interval;
};

class UpdatingAnimation : public Wizard, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(UpdatingAnimation, KeepsTheIntervalTimer1Had) {
  if (GetParam().loaderAtStart) {
    PlugLoader();
  } else {
    pad.At(1000, [this] { PlugLoader(); });
  }
  Start();
  window.RunFor(2000);
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_TRUE(RunUntilResult());

  EXPECT_EQ(form->timer(TimerId::Timer1).interval, GetParam().interval);
  std::vector<std::uint64_t> idle;
  for (std::uint64_t t : Ticks(TimerId::Timer1))
    if (t > runEnd) idle.push_back(t);
  ASSERT_GE(idle.size(), kTimer3DesignInterval / GetParam().interval - 1);
  for (std::size_t i = 1; i < idle.size(); ++i)
    EXPECT_EQ(idle[i] - idle[i - 1], std::uint64_t{GetParam().interval} * 1000) << i;
}

INSTANTIATE_TEST_SUITE_P(Start, UpdatingAnimation,
                         ::testing::Values(IntervalCase{"LoaderAtStart", true, 200},
                                           IntervalCase{"AfterWaiting", false, 800}),
                         CaseName());

// ---- the judgement
// --------------------------------------------------------------------------------

enum class FlashAfter { Image, Partial, Wrong };

struct JudgementCase {
  const char* name;
  std::function<void(sim::SimulatedBus&, const EditionProfile&)> setup;
  bool success;
  bool ownVerdict;  // UpdateSucceeded: programming acknowledged and checksum equal
  bool runAprom;    // the loader was told to start the firmware
  FlashAfter flash;
  std::vector<std::pair<std::uint32_t, std::size_t>> commandCounts;
  // The loader has gone but no pad is back at the first look: the window looks again at the
  // pad's deadline.
  bool waitsForPad = false;
  // The run ended with its loader pulled: the judgement comes after kPulledJudgementInterval.
  bool pulled = false;
};

std::function<void(sim::SimulatedBus&, const EditionProfile&)> Scenario(const char* name) {
  return [name](sim::SimulatedBus& p, const EditionProfile& e) {
    sim::ApplyScenario(p, name, e, kPad);
  };
}

class Judgement : public Wizard, public ::testing::WithParamInterface<JudgementCase> {};

TEST_P(Judgement, FiveSecondsAfterTheRun) {
  const JudgementCase& c = GetParam();
  c.setup(pad, run.edition());
  Start();
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_TRUE(RunUntilResult());

  std::vector<std::uint64_t> looks{runEnd + (c.pulled ? kPulledJudgementUs : kJudgementDelayUs)};
  if (c.waitsForPad) looks.push_back(runEnd + std::uint64_t{kPadReturnDeadlineMs} * 1000);
  EXPECT_EQ(Ticks(TimerId::Timer3), looks);
  EXPECT_EQ(ScreenAt(looks.back()), c.success ? kSuccess : kFailure);
  EXPECT_EQ(form->UpdateSucceeded(), c.ownVerdict);
  EXPECT_EQ(Count(kCmdRunAprom), c.runAprom ? 1u : 0u);
  const std::vector<int> positions = Positions();
  EXPECT_EQ(positions.back(), positions[positions.size() - 2] + 1) << "the run's final step";

  const sim::EmulatedLoader* loader = pad.loader();
  const std::uint32_t imageBytes = sim::HexDataBytes(run.edition().hexText);
  switch (c.flash) {
    case FlashAfter::Image:
      EXPECT_EQ(Flash(), ExpectedFlash());
      break;
    case FlashAfter::Partial:
      EXPECT_LT(loader->programmedBytes(), imageBytes);
      break;
    case FlashAfter::Wrong:
      EXPECT_EQ(loader->programmedBytes(), imageBytes);
      EXPECT_NE(Flash(), ExpectedFlash());
      break;
  }
  for (const auto& [command, count] : c.commandCounts)
    EXPECT_EQ(Count(command), count) << "command 0x" << std::hex << command;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Judgement,
    ::testing::Values(
        JudgementCase{"PadBack",
                      Scenario("success"),
                      true,
                      true,
                      true,
                      FlashAfter::Image,
                      {{kCmdSetApromSize, 0}, {kCmdGetChecksum, 0}}},
        JudgementCase{"OldLoader",
                      Scenario("v34"),
                      true,
                      true,
                      true,
                      FlashAfter::Image,
                      {{kCmdSetApromSize, 1}, {kCmdGetChecksum, 1}}},
        JudgementCase{"DamagedRepliesResent",
                      Scenario("damaged"),
                      true,
                      true,
                      true,
                      FlashAfter::Image,
                      {{kCmdResend, 4}}},
        // A loader that tells version 0 is refused before the device ID is asked for: positions
        // 1 … 4, then the final step; the failure waits for the judgement like any a retry may
        // mend (a version 39 loader fails at once: ARefusedLoaderFailsAtOnce...).
        JudgementCase{"LoaderOfVersionZero",
                      [](sim::SimulatedBus& p, const EditionProfile& e) {
                        sim::LoaderConfig config;
                        config.version = 0;
                        config.enciphered = e.enciphered;
                        p.PlugLoader(config);
                        p.SetPadReturn(kPad);
                      },
                      false,
                      false,
                      false,
                      FlashAfter::Partial,
                      {{kCmdGetDeviceId, 0}, {kCmdWriteAprom, 0}}},
        JudgementCase{"LoaderPulledWhileProgramming",
                      Scenario("unplug"),
                      false,
                      false,
                      false,
                      FlashAfter::Partial,
                      {},
                      false,
                      true},
        // The firmware is in the flash, but the pad did not come back.
        JudgementCase{
            "PadNeverBack", Scenario("no-return"), false, true, true, FlashAfter::Image, {}, true},
        JudgementCase{"PadBackTooLate",
                      [](sim::SimulatedBus& p, const EditionProfile& e) {
                        sim::ApplyScenario(p, "success", e, kPad);
                        p.SetPadReturn(kPad, kPadReturnDeadlineMs + 1000);
                      },
                      false,
                      true,
                      true,
                      FlashAfter::Image,
                      {},
                      true},
        // A second pad under the normal identity was on the bus all along, on another port: it
        // is not the updated pad coming back.
        JudgementCase{"AnotherPadOnTheBusAllAlong",
                      [](sim::SimulatedBus& p, const EditionProfile& e) {
                        p.PlugGamepad(kPad, "2-1");
                        sim::ApplyScenario(p, "no-return", e, kPad);
                      },
                      false,
                      true,
                      true,
                      FlashAfter::Image,
                      {},
                      true},
        JudgementCase{"PadBackUnderAnotherIdentity",
                      [](sim::SimulatedBus& p, const EditionProfile& e) {
                        sim::ApplyScenario(p, "success", e, kPad);
                        p.SetPadReturn({kPad.vendorId, 0x5021});
                      },
                      false,
                      true,
                      true,
                      FlashAfter::Image,
                      {},
                      true},
        // The loader deciphers what it gets, so the checksum it reports is not the image's: the
        // program's own verdict fails although the pad comes back.
        JudgementCase{"ChecksumDiffers",
                      [](sim::SimulatedBus& p, const EditionProfile&) {
                        sim::LoaderConfig config;
                        config.enciphered = true;
                        p.PlugLoader(config);
                        p.SetPadReturn(kPad);
                      },
                      false,
                      false,
                      true,
                      FlashAfter::Wrong,
                      {}}),
    CaseName());

TEST_F(Wizard, ARefusedLoaderFailsAtOnceWithAdviceThatDoesNotSayRetry) {
  sim::ApplyScenario(pad, "v39", run.edition(), kPad);
  Start();
  const std::size_t firstStep = window.progressLog().size();
  ASSERT_EQ(window.Screen(), kReady);
  const std::uint64_t pressedAt = window.NowUs();
  ClickButtons();
  ASSERT_TRUE(RunUntilResult());
  const std::vector<int> all = Positions();
  EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(firstStep), all.end()),
            testsupport::PositionsOfARunStoppedAfter(kCmdGetVersion));

  // No judgement can change a loader that is too new: the failure screen comes within a second,
  // and its headline does not say "Try to restart the process".
  const std::optional<std::uint64_t> failureAt = FirstShown("Image18 Image25 BitBtn3");
  ASSERT_TRUE(failureAt) << testing::PrintToString(Screens());
  EXPECT_LT(*failureAt - pressedAt, 1'000'000u);
  EXPECT_FALSE(FirstShown(kFailure)) << "the strip that suggests a retry never shows";
  EXPECT_NE(window.failureText().find("newer than this updater supports"), std::string::npos)
      << window.failureText();
  EXPECT_NE(window.failureText().find("newer version of Padwright"), std::string::npos);
  EXPECT_FALSE(form->retryHelps());
  EXPECT_EQ(Count(kCmdRunAprom), 0u);
}

// ---- devices during a run
// -------------------------------------------------------------------------

// Another device's coming or going does not touch the run: the handle stays, the updating screen
// stays, and the event is looked at once the run has ended.
TEST_F(Wizard, AnotherDeviceRemovedMidRunLeavesTheRunAlone) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  const sim::DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  Start();
  std::optional<std::uint64_t> removedAt;
  std::uint32_t opensAtRemoval = 0;
  window.When([this] { return window.progress() >= 200; },
              [&] {
                removedAt = window.NowUs();
                opensAtRemoval = pad.openCount();
                pad.Unplug(mouse);
                pad.PlugOther("keyboard", 0x046D, 0xC31C);
              });
  std::optional<std::uint32_t> opensAtEnd;
  window.When([this] { return form->ResultPending(); }, [&] { opensAtEnd = pad.openCount(); });
  RunUpdate();
  ASSERT_TRUE(removedAt);
  ASSERT_TRUE(RunUntilResult());

  // The arrows went on; the ready screen never came up during the run.
  for (const std::string& screen : ScreensFrom(*removedAt)) {
    EXPECT_EQ(screen.find("Image13 Image21"), std::string::npos) << screen;
  }
  EXPECT_GT(Ticks(TimerId::Timer1).back(), *removedAt);
  ASSERT_TRUE(opensAtEnd);
  EXPECT_EQ(*opensAtEnd, opensAtRemoval) << "no interface was opened during the run";
  std::vector<int> after;
  for (const ProgressStep& p : window.progressLog())
    if (p.timeUs >= *removedAt) after.push_back(p.position);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(after.back(), kProgressCap + 1);

  EXPECT_TRUE(form->UpdateSucceeded());
  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  EXPECT_EQ(window.Screen(), kSuccess);
}

// During a run "Update" is hidden: clicks land on the bar, Return has no button to press, and a
// device change brings no button back.
TEST_F(Wizard, NothingPressedDuringARunStartsAnother) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  const sim::DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  Start();
  std::optional<ControlId> under100;
  std::optional<ControlId> under300;
  window.When([this] { return window.progress() >= 100; },
              [&] {
                under100 = form->ControlAt(kButtonsX, kButtonsY);
                ClickButtons();
                window.PressReturn();
              });
  window.When([this] { return window.progress() >= 200; }, [&] { pad.Unplug(mouse); });
  window.When([this] { return window.progress() >= 300; },
              [&] {
                under300 = form->ControlAt(kButtonsX, kButtonsY);
                ClickButtons();
                window.PressReturn();
              });
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());

  EXPECT_EQ(under100, ProgressBar1);
  EXPECT_EQ(under300, ProgressBar1);
  EXPECT_EQ(Count(kCmdGetVersion), 1u);
  EXPECT_EQ(Count(kCmdSyncPacketNumber), 3u);
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  const std::vector<int> positions = Positions();
  EXPECT_EQ(std::count(positions.begin(), positions.end(), 1), 1) << "the bar never restarted";
  EXPECT_EQ(window.Screen(), kSuccess);
  EXPECT_TRUE(form->UpdateSucceeded());
}

TEST_F(Wizard, ThePadPulledMidRunBringsBackTheWaitingScreenAndTheRunFails) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  std::optional<std::uint64_t> pulledAt;
  int pulledAtPosition = 0;
  window.When([this] { return window.progress() >= 200; },
              [&] {
                pulledAt = window.NowUs();
                pulledAtPosition = window.progress();
                pad.Unplug(*pad.LoaderKey());
              });
  RunUpdate();
  ASSERT_TRUE(pulledAt);
  const std::uint64_t runEnd = RunEndUs(window);

  EXPECT_EQ(FirstShown("Image12 ProgressBar1"), pulledAt);
  const std::vector<int> positions = Positions();
  EXPECT_EQ(std::vector<int>(positions.end() - 3, positions.end()),
            (std::vector<int>{pulledAtPosition, pulledAtPosition + 1, pulledAtPosition + 2}))
      << "the next chunk's step, then the final one";

  ASSERT_TRUE(RunUntilResult());
  EXPECT_EQ(Ticks(TimerId::Timer3), std::vector<std::uint64_t>{runEnd + kPulledJudgementUs});
  // Until the judgement the instructions came back over the bar.
  const Screens_ between = ScreensFrom(*pulledAt);
  EXPECT_NE(std::find(between.begin(), between.end(), "Image10 Image20 ProgressBar1"),
            between.end());
  EXPECT_EQ(window.Screen(), kFailure);
  EXPECT_EQ(form->timer(TimerId::Timer1).interval, kWaitingAnimationInterval);
  EXPECT_FALSE(form->UpdateSucceeded());
  EXPECT_EQ(Count(kCmdRunAprom), 0u);
  EXPECT_LT(pad.loader()->programmedBytes(), run.image().size());
}

// Pulled halfway through (the run notices before the removal's event comes): the drawn bar stands
// where the bytes written put it, never at the cap one step a chunk reaches long before the end,
// and "Do NOT remove the controller" goes with the loader.
TEST_F(Wizard, PulledHalfwayTheDrawnBarTellsWhatWasWrittenAndTheStripGoes) {
  sim::ApplyScenario(pad, "unplug", run.edition(), kPad);
  Start();
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_NE(pad.loader(), nullptr);
  const double written = static_cast<double>(pad.loader()->programmedBytes()) /
                         static_cast<double>(run.image().size());
  ASSERT_GT(written, 0.3);
  ASSERT_LT(written, 0.7);
  // 18 after the first packet, then the other 521 steps of the bar over the whole image.
  const int truth = 18 + static_cast<int>(521 * written) + 1;
  int highest = 0;
  for (const ProgressStep& p : window.progressLog()) {
    EXPECT_LE(p.shown, truth) << "at " << p.timeUs << " us, position " << p.position;
    highest = std::max(highest, p.shown);
  }
  EXPECT_GT(highest, truth - 20) << "the bar did follow the bytes";
  EXPECT_GE(Positions().back(), kProgressCap) << "the positions themselves run on as ever";

  EXPECT_FALSE(window.IsVisible(Image22)) << window.Screen();
  EXPECT_EQ(ScreenAt(runEnd), "Image12 ProgressBar1");
  ASSERT_TRUE(RunUntilResult());
  EXPECT_EQ(window.Screen(), kFailure);
  EXPECT_EQ(Ticks(TimerId::Timer3), std::vector<std::uint64_t>{runEnd + kPulledJudgementUs});
}

// After a success the pad is back and the loader gone, just as after another success: a press
// that finds no loader is judged by its own outcome, never by the last run's.
TEST_F(Wizard, APressThatFindsNoLoaderAfterASuccessIsNoSuccess) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());
  ASSERT_EQ(window.Screen(), kSuccess);
  ASSERT_TRUE(form->UpdateSucceeded());
  ASSERT_TRUE(run.GamepadPresent());
  ASSERT_FALSE(run.LoaderPresent());

  // "Finished" covers "Update"; the press comes as a keyboard or a script would give it.
  form->BitBtn1Click();
  EXPECT_FALSE(form->UpdateSucceeded());
  ASSERT_TRUE(RunUntilResult());
  EXPECT_TRUE(window.IsVisible(Image18)) << window.Screen();
  EXPECT_FALSE(window.IsVisible(Image17)) << window.Screen();
  // The pad runs its new firmware: the press is told that it is not in update mode.
  EXPECT_NE(window.failureText().find("plugged in normally"), std::string::npos)
      << window.failureText();
}

TEST_F(Wizard, ThePadLeavingAndReturningBeforeTheJudgementChangesNothingOnScreen) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_TRUE(RunUntilResult());

  // The loader left with RunAprom and the pad came back 1.5 s later, both inside the five
  // seconds: the arrows went on regardless.
  bool gamepad = false;
  for (const sim::DeviceInfo& d : pad.PresentDevices())
    gamepad = gamepad || d.kind == sim::DeviceKind::Gamepad;
  EXPECT_TRUE(gamepad);
  const Screens_ screens = ScreensFrom(runEnd);
  ASSERT_GE(screens.size(), 2u);
  for (std::size_t i = 0; i + 1 < screens.size(); ++i) {
    EXPECT_TRUE(screens[i] == Updating(14) || screens[i] == Updating(15) ||
                screens[i] == Updating(16))
        << screens[i];
  }
  EXPECT_EQ(screens.back(), kSuccess);
}

}  // namespace
}  // namespace padwright::wizard_testing
