// What the person at the window may do at the wrong moment: press "Update" again while an
// earlier press still waits for its judgement, close the window while the pad is being written,
// and drive the window by keyboard. And what the failure screen says about why.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WizardTestSupport.h"
#include "isp/IspLink.h"
#include "isp/IspPacket.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"

namespace padwright::wizard_testing {
namespace {

using enum ControlId;

constexpr std::uint64_t kJudgementDelayUs = 5000000;

bool IsResultScreen(const std::string& screen) {
  return screen.find("Image17") != std::string::npos || screen.find("Image18") != std::string::npos;
}

// ---- a second press with the loader back --------------------------------------------------

using testsupport::PrintTo;

struct SecondPressCase {
  const char* name;
  Milliseconds afterFirstMs;  // the second press, this long after the one that found no loader
};

class SecondPress : public Wizard, public ::testing::WithParamInterface<SecondPressCase> {};

// The first press finds no loader and leaves "Update" up with its judgement due in 5 s; the
// loader comes back and "Update" is pressed again inside those 5 s. The real run must get its
// own judgement 5 s after its own end, and no result screen may show while it runs.
TEST_P(SecondPress, TheRunIsJudgedOnItsOwnTime) {
  const sim::DeviceKey first = PlugLoader();
  Start();
  window.RunFor(1000);
  pad.Unplug(first);
  form->OnClickAt(kButtonsX, kButtonsY);
  ASSERT_TRUE(form->ResultPending());
  ASSERT_EQ(window.Screen(), kReady) << "no strip says an update runs";

  const Milliseconds secondPressMs = 1000 + GetParam().afterFirstMs;
  pad.At(secondPressMs - 300, [this] { PlugLoader(); });
  pad.At(secondPressMs, [this] { ClickButtons(); });
  ASSERT_TRUE(
      window.RunUntil([this] { return Count(kCmdRunAprom) > 0 && !form->running(); }, 60000));
  const std::uint64_t runStart = std::uint64_t{secondPressMs} * 1000;
  const std::uint64_t runEnd = window.progressLog().back().timeUs;
  ASSERT_TRUE(RunUntilResult());

  for (const ScreenShot& s : window.screenLog()) {
    if (s.timeUs >= runStart && s.timeUs <= runEnd) {
      EXPECT_FALSE(IsResultScreen(s.Describe())) << "at " << s.timeUs << " us: " << s.Describe();
    }
  }
  EXPECT_EQ(Ticks(TimerId::Timer3), std::vector<std::uint64_t>{runEnd + kJudgementDelayUs});
  EXPECT_EQ(ScreenAt(runEnd + kJudgementDelayUs), kSuccess);
  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, SecondPress,
                         ::testing::Values(SecondPressCase{"HalfASecondLater", 500},
                                           SecondPressCase{"TwoSecondsLater", 2000},
                                           SecondPressCase{"FourAndAHalfSecondsLater", 4500},
                                           SecondPressCase{"JustBeforeTheJudgement", 4990}),
                         CaseName());

// ---- closing while the pad is written -----------------------------------------------------

TEST_F(Wizard, CloseDuringProgrammingAnsweredNoLetsTheRunFinish) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  int progressWhileAsked = -1;
  window.SetCloseAnswer(false, [&] { progressWhileAsked = window.progress(); });
  window.When([this] { return window.progress() >= 300; }, [this] { window.RequestClose(); });
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());

  EXPECT_EQ(window.closeQuestions(), 1u);
  EXPECT_GE(progressWhileAsked, 300);
  EXPECT_FALSE(window.closed());
  EXPECT_EQ(window.Screen(), kSuccess);
  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  EXPECT_EQ(Commands().back(), kCmdRunAprom);
}

TEST_F(Wizard, CloseOutsideProgrammingDoesNotAsk) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  RunUpdate();
  // Between the run's end and the judgement: nothing is being written.
  window.RequestClose();
  window.ProcessMessages();
  EXPECT_EQ(window.closeQuestions(), 0u);
  EXPECT_TRUE(window.closed());
}

// The session ends whatever the window said (a forced log-off) while the pad is written: nobody
// can answer the close question, and the program may be ended as soon as the window has been
// told. The pad is left as a stop request leaves it: no RunAprom on the half-written image, the
// loader in update mode for the next run; the window closes once the run has stopped.
TEST_F(Wizard, TheSessionsEndWhileWritingLeavesTheHalfWrittenPadUnstarted) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  window.When([this] { return window.progress() >= 300; }, [this] { form->OnSessionEnd(); });
  ClickButtons();
  ASSERT_TRUE(window.RunUntil([this] { return window.closed(); }, 60000));

  EXPECT_EQ(window.closeQuestions(), 0u);
  EXPECT_EQ(Count(kCmdRunAprom), 0u);
  ASSERT_NE(pad.loader(), nullptr) << "the loader stays for the next run";
  EXPECT_GT(pad.loader()->programmedBytes(), 0u);
  EXPECT_LT(pad.loader()->programmedBytes(), run.image().size());
  EXPECT_FALSE(form->running());
}

TEST_F(Wizard, TheSessionsEndAfterTheUpdateClosesTheWindow) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());
  form->OnSessionEnd();
  EXPECT_TRUE(window.closed());
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
}

// ---- the keyboard -------------------------------------------------------------------------

TEST_F(Wizard, ReturnPressesTheVisibleButtonOnEveryScreen) {
  Start();
  EXPECT_EQ(window.defaultButton(), std::nullopt) << "the waiting screen has no button";
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  ASSERT_TRUE(window.RunUntil([this] { return window.Screen() == kReady; }, 5000));
  EXPECT_EQ(window.defaultButton(), BitBtn1);

  window.PressReturn();
  ASSERT_TRUE(window.RunUntil([this] { return form->ResultPending(); }, 60000));
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  EXPECT_EQ(window.defaultButton(), std::nullopt) << "no button while updating";

  // Return in the result pause is dropped like a click.
  const std::uint64_t judgementUs = window.progressLog().back().timeUs + kJudgementDelayUs;
  pad.At(static_cast<Milliseconds>(judgementUs / 1000) + 1000, [this] { window.PressReturn(); });
  ASSERT_TRUE(RunUntilResult());
  ASSERT_EQ(window.pauses().back().droppedInputs, 1u);
  window.ProcessMessages();
  EXPECT_FALSE(window.closed());
  EXPECT_EQ(window.defaultButton(), BitBtn2);

  window.PressReturn();
  window.ProcessMessages();
  EXPECT_TRUE(window.closed());
}

// The failure screen's "Done" is the button Return presses however the run failed: refused at
// once (v39), or the pad pulled out mid-update, where the waiting screen comes up while the run
// ends and the judgement brings the failure screen.
TEST_F(Wizard, ReturnPressesDoneAfterEveryKindOfFailure) {
  for (const char* scenario : {"v39", "unplug"}) {
    SCOPED_TRACE(scenario);
    sim::SimulatedBus bus(sim::ClockMode::Virtual);
    bus.SetPadReturn(kPad);
    UpdateRun failing(bus, run.edition(), kPad);
    HeadlessWindow screen(bus);
    sim::ApplyScenario(bus, scenario, run.edition(), kPad);
    TForm1& shown = screen.Open(failing);
    screen.ProcessMessages();
    ASSERT_EQ(screen.defaultButton(), BitBtn1);
    screen.PressReturn();
    ASSERT_TRUE(screen.RunUntil(
        [&] { return shown.IsVisible(ControlId::BitBtn3) && screen.pauses().size() == 1; }, 60000));
    screen.ProcessMessages();
    EXPECT_EQ(screen.defaultButton(), BitBtn3);
    screen.PressReturn();
    screen.ProcessMessages();
    EXPECT_TRUE(screen.closed());
  }
}

// ---- why it failed ------------------------------------------------------------------------

struct ReasonCase {
  const char* name;
  const char* scenario;  // nullptr: the loader leaves before "Update" is pressed
  std::string reason;    // what happened; empty: success
  std::string advice;    // a part of what to do
  bool retryStrip;       // the failure strip says "Try to restart the process."
};

class FailureReason : public Wizard, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReason, IsToldOnTheFailureScreenOnly) {
  const ReasonCase& c = GetParam();
  std::string shownWhileUpdating;
  if (c.scenario != nullptr) {
    sim::ApplyScenario(pad, c.scenario, run.edition(), kPad);
    Start();
    window.When([this] { return window.IsVisible(ControlId::Image22); },
                [&] { shownWhileUpdating = window.failureText() + "|"; });
    ClickButtons();
  } else {
    const sim::DeviceKey loader = PlugLoader();
    Start();
    pad.Unplug(loader);
    form->OnClickAt(kButtonsX, kButtonsY);
  }
  ASSERT_TRUE(RunUntilResult());
  // Where the run let the window paint before the result (all but a failure told at once),
  // nothing was said meanwhile.
  if (!shownWhileUpdating.empty()) {
    EXPECT_EQ(shownWhileUpdating, "|");
  }
  EXPECT_NE(window.Screen().find(c.reason.empty() ? "Image17" : "Image18"), std::string::npos)
      << window.Screen();
  if (c.reason.empty()) {
    EXPECT_EQ(window.failureText(), "");
    return;
  }
  EXPECT_TRUE(window.failureText().starts_with(c.reason + " ")) << window.failureText();
  EXPECT_NE(window.failureText().find(c.advice), std::string::npos) << window.failureText();
  EXPECT_EQ(form->failureText(), window.failureText());
  EXPECT_TRUE(window.IsVisible(c.retryStrip ? ControlId::Image24 : ControlId::Image25));
  EXPECT_FALSE(window.IsVisible(c.retryStrip ? ControlId::Image25 : ControlId::Image24));
}

// The rule every window follows, kept by the wizard: the window is handed the reason while a
// failure strip shows, and an empty text when the strip goes (another screen replaced it).
TEST_F(Wizard, HandsTheReasonOnlyWhileAFailureStripShows) {
  sim::ApplyScenario(pad, "v39", run.edition(), kPad);
  Start();
  ClickButtons();
  ASSERT_TRUE(RunUntilResult());
  const std::string reason = form->failureText();
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(window.IsVisible(ControlId::Image25));
  EXPECT_EQ(window.failureText(), reason);
  form->ShowReadyScreen();
  EXPECT_FALSE(window.IsVisible(ControlId::Image25));
  EXPECT_EQ(window.failureText(), "") << "no reason without the failure strip";
  EXPECT_EQ(form->failureText(), reason) << "the wizard keeps it";
  form->ShowResultScreen(false);
  EXPECT_EQ(window.failureText(), reason) << "back with the strip";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailureReason,
    ::testing::Values(
        ReasonCase{"Success", "success", "", "", true},
        ReasonCase{"RefusedVersion", "v39",
                   "This pad's loader (version 39) is newer than this updater supports.",
                   "Get a newer version of Padwright", false},
        ReasonCase{"Unplugged", "unplug", "The pad was disconnected during the update.",
                   "run the update again", true},
        ReasonCase{"NoReturn", "no-return", "The pad did not restart with the new firmware.",
                   "Unplug the pad and plug it in again", true},
        ReasonCase{"NoLoaderAtThePress", nullptr,
                   "No pad in update mode was found when Update was pressed.",
                   "holding L3 and D-pad right", true}),
    CaseName());

// ---- a reply that does not come ---------------------------------------------------------------

struct WaitCase {
  const char* name;
  bool pulled;  // the pad is pulled two seconds into the wait
};

class AwaitedReply : public Wizard, public ::testing::WithParamInterface<WaitCase> {};

// The loader takes a Continue packet in mid-programming and never answers it. While the run waits
// the window is painted at least every 100 ms. Pulled, the run ends there and the failure screen
// shows within six seconds of the pull (the five-second judgement included); left on the bus, the
// wait takes the whole 20 s time-out.
TEST_P(AwaitedReply, KeepsTheWindowPaintedAndEndsWhenThePadIsGone) {
  constexpr std::uint32_t kQuiet = 300;
  constexpr Milliseconds kPullAfterMs = 2000;
  PlugLoader();
  pad.AddFault(sim::FaultKind::NoReply, kQuiet);
  Start();
  std::uint64_t waitFromUs = 0;
  std::uint64_t pulledUs = 0;
  window.When([this] { return pad.requestCount() >= kQuiet; },
              [&] {
                waitFromUs = pad.NowUs();
                if (!GetParam().pulled) return;
                pad.At(pad.Now() + kPullAfterMs, [&] {
                  pulledUs = pad.NowUs();
                  if (const std::optional<sim::DeviceKey> loader = pad.LoaderKey())
                    pad.Unplug(*loader);
                });
              });
  RunUpdate();
  const std::uint64_t runEndUs = pad.NowUs();
  ASSERT_TRUE(RunUntilResult());
  ASSERT_GT(waitFromUs, 0u);
  const std::optional<std::uint64_t> failure = FirstShown(kFailure);
  ASSERT_TRUE(failure.has_value()) << window.Screen();

  if (GetParam().pulled) {
    ASSERT_GT(pulledUs, 0u);
    EXPECT_LE(*failure - pulledUs, 6000000u)
        << (*failure - pulledUs) / 1000 << " ms after the pull";
  } else {
    EXPECT_GE(runEndUs - waitFromUs, std::uint64_t{kLongReadTimeoutMs} * 1000);
  }

  // Painted all through the wait: no gap over 100 ms (and the 1 ms frame of the request).
  constexpr std::uint64_t kMostGapUs = (kWaitSliceMs + 1) * 1000;
  std::uint64_t last = waitFromUs;
  std::size_t paints = 0;
  for (const std::uint64_t at : window.keptPaintedUs()) {
    if (at < waitFromUs || at > runEndUs) continue;
    EXPECT_LE(at - last, kMostGapUs) << "unpainted from " << (last - waitFromUs) / 1000 << " ms";
    last = at;
    ++paints;
  }
  EXPECT_LE(runEndUs - last, kMostGapUs) << "unpainted at the end of the run";
  EXPECT_GE(paints, (runEndUs - waitFromUs) / kMostGapUs);
}

INSTANTIATE_TEST_SUITE_P(Waits, AwaitedReply,
                         ::testing::Values(WaitCase{"PadPulled", true},
                                           WaitCase{"PadStaysSilent", false}),
                         CaseName());

}  // namespace
}  // namespace padwright::wizard_testing
