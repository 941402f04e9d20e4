// The first screen, the waiting animation and the window following the user's plugging, before
// and after an update run.
#include <functional>
#include <string>
#include <vector>

#include "WizardTestSupport.h"
#include "firmware/FirmwareImage.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"

namespace padwright::wizard_testing {
namespace {

using enum ControlId;
using Screens_ = std::vector<std::string>;
using Times = std::vector<std::uint64_t>;

// Builds the text a screenshot gives for one frame of the waiting animation, so Waiting(10) is
// "Image10 Image20". The tests compare whole strings, so a control that stays visible by mistake
// fails them as surely as a wrong picture.
std::string Waiting(int picture) {
  return "Image" + std::to_string(picture) + " Image20";
}

// ---- start-up ---------------------------------------------------------------------------------

using testsupport::PrintTo;

// One start-up situation and what must hold as soon as Start returns. The screen and Timer1 go
// together: with a loader the animation is off, without one it runs.
struct StartCase {
  const char* name;
  bool loaderPresent;
  std::string screen;
  bool timer1Enabled;
  Milliseconds timer1Interval;
};

class StartScreen : public Wizard, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartScreen, ComesUpAtOnce) {
  const StartCase& c = GetParam();
  // Plugged before Start, so the loader must be found by the start-up itself and not through an
  // arrival event.
  if (c.loaderPresent) PlugLoader();
  Start();

  // Exactly one entry is expected, so a waiting screen that flashed up before the ready screen
  // would fail here.
  EXPECT_EQ(Screens(), Screens_{c.screen});
  EXPECT_EQ(form->timer(TimerId::Timer1).enabled, c.timer1Enabled);
  // The interval is checked even when the timer is off, because the updating animation later runs
  // at whatever interval Timer1 was left with.
  EXPECT_EQ(form->timer(TimerId::Timer1).interval, c.timer1Interval);
  EXPECT_EQ(window.timer(TimerId::Timer1).enabled, c.timer1Enabled);
  EXPECT_FALSE(window.timer(TimerId::Timer3).enabled);
  EXPECT_EQ(run.loaderHandle().IsOpen(), c.loaderPresent);
  // The loader found at start-up stays open on the ready screen; it is not opened just for a look
  // and closed again.
  EXPECT_EQ(pad.openConnections(), c.loaderPresent ? 1u : 0u);
  EXPECT_NE(window.notifications(), nullptr);
  EXPECT_EQ(form->caption(), SecondEdition().caption);
  EXPECT_EQ(form->memoLines(), SplitLines(SecondEdition().hexText));

  window.RunFor(2000);
  // Two seconds are enough for the 800 ms waiting animation to tick twice, so an empty list means
  // that the timer really is off.
  EXPECT_EQ(Ticks(TimerId::Timer1).empty(), !c.timer1Enabled);
  if (c.loaderPresent) {
    EXPECT_EQ(Screens(), Screens_{c.screen}) << "nothing moves";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, StartScreen,
    ::testing::Values(StartCase{"Present", true, kReady, false, kTimer1DesignInterval},
                      StartCase{"Absent", false, kWaitingFirst, true, kWaitingAnimationInterval}),
    CaseName());

TEST_F(Wizard, TheWaitingAnimationShowsOnePictureEvery800Ms) {
  Start();
  window.RunFor(8000);

  Times ticks;
  Screens_ screens{kWaitingFirst};
  // Ten ticks fit into 8000 ms because the one due exactly at the end counts: k = 0 gives 800000
  // us and k = 9 gives 8000000 us. The pictures run 10, 11, 12 and start over, so the last tick
  // shows Image10 again.
  for (int k = 0; k < 10; ++k) {
    ticks.push_back(800000ull * static_cast<std::uint64_t>(k + 1));
    screens.push_back(Waiting(10 + k % 3));
  }
  EXPECT_EQ(Ticks(TimerId::Timer1), ticks);
  EXPECT_EQ(Screens(), screens);
}

// ---- arrivals while waiting -------------------------------------------------------------------

struct ArrivalCase {
  const char* name;
  std::function<void(sim::SimulatedBus&)> plug;
  Screens_ screensFrom2s;  // the device arrives at 2 s
  Times ticks;             // of Timer1, over the first 4 s
};

class ArrivalWhileWaiting : public Wizard, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalWhileWaiting, ShowsWhatIsThere) {
  Start();
  // Two seconds lies between the ticks at 1.6 s and 2.4 s, so the screen caused by the arrival
  // can't be mistaken for one caused by a tick.
  pad.At(2000, [this] { GetParam().plug(pad); });
  window.RunFor(4000);

  EXPECT_EQ(ScreensFrom(2000000), GetParam().screensFrom2s);
  EXPECT_EQ(Ticks(TimerId::Timer1), GetParam().ticks);
  // Holds for the loader case too: its arrival stops the timer but leaves the waiting interval in
  // place.
  EXPECT_EQ(form->timer(TimerId::Timer1).interval, kWaitingAnimationInterval);
}

INSTANTIATE_TEST_SUITE_P(Devices, ArrivalWhileWaiting,
                         ::testing::Values(
                             // L3 and D-pad right held: the ready screen, and the animation stops.
                             ArrivalCase{"PadInLoaderMode",
                                         [](sim::SimulatedBus& p) { p.PlugLoader(); },
                                         {kReady},
                                         {800000, 1600000}},
                             // The pad as a gamepad: the waiting screen starts again from Image12,
                             // its strip gone until the next tick, which keeps the timer's rhythm.
                             ArrivalCase{"PadInNormalMode",
                                         [](sim::SimulatedBus& p) { p.PlugGamepad(kPad); },
                                         {"Image12", Waiting(10), Waiting(11), Waiting(12)},
                                         {800000, 1600000, 2400000, 3200000, 4000000}},
                             ArrivalCase{
                                 "Mouse",
                                 [](sim::SimulatedBus& p) { p.PlugOther("mouse", 0x046D, 0xC077); },
                                 {"Image12", Waiting(10), Waiting(11), Waiting(12)},
                                 {800000, 1600000, 2400000, 3200000, 4000000}}),
                         CaseName());

// ---- removals ---------------------------------------------------------------------------------

// A removal counts when it is the loader's own: a mouse unplugged leaves the open loader as it is.
TEST_F(Wizard, AMouseUnpluggedOnTheReadyScreenLeavesTheLoaderOpen) {
  PlugLoader();
  const sim::DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  Start();
  // Both counters are read after Start, which has already looked for the loader and opened it. Any
  // later increase could then come only from the handling of the mouse's removal.
  const std::uint32_t scans = pad.enumerationCount();
  const std::uint32_t opened = pad.openCount();
  pad.At(1000, [&] { pad.Unplug(mouse); });
  window.RunFor(3000);

  EXPECT_EQ(Screens(), Screens_{kReady});
  // The removal must not even lead to a new scan of the bus, let alone a closing and reopening of
  // the loader.
  EXPECT_EQ(pad.enumerationCount(), scans);
  EXPECT_EQ(pad.openCount(), opened);
  EXPECT_EQ(pad.openConnections(), 1u);
  EXPECT_TRUE(run.loaderHandle().IsOpen());
  EXPECT_TRUE(Ticks(TimerId::Timer1).empty());
}

TEST_F(Wizard, ThePadPulledFromTheReadyScreenBringsBackTheWaitingScreen) {
  const sim::DeviceKey loader = PlugLoader();
  Start();
  pad.At(1000, [&] { pad.Unplug(loader); });
  window.RunFor(2000);

  EXPECT_EQ(Screens(), (Screens_{kReady, "Image12", Waiting(10)}));
  // Timer1 was off on the ready screen and starts with the removal, so its first tick is due at
  // 1000 + 800 = 1800 ms and not at a multiple of 800 ms.
  EXPECT_EQ(Ticks(TimerId::Timer1), Times{1800000});
  EXPECT_TRUE(run.loaderHandle().IsNone());
}

struct LooseRemovalCase {
  const char* name;
  bool gamepadPresent;
  Screens_ screens;  // over 1.7 s; a mouse goes at 1 s
};

class RemovalWithNoLoaderHandle : public Wizard,
                                  public ::testing::WithParamInterface<LooseRemovalCase> {};

TEST_P(RemovalWithNoLoaderHandle, RestartsTheWaitingScreenUnlessThePadIsThere) {
  const sim::DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  if (GetParam().gamepadPresent) pad.PlugGamepad(kPad);
  Start();
  pad.At(1000, [&] { pad.Unplug(mouse); });
  // Long enough for the ticks at 0.8 s and 1.6 s, but too short for one at 1.8 s. The last
  // expected picture therefore appears only if the removal at 1 s leaves the timer's rhythm alone;
  // a timer restarted by it would tick too late.
  window.RunFor(1700);

  EXPECT_EQ(Screens(), GetParam().screens);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, RemovalWithNoLoaderHandle,
    ::testing::Values(
        LooseRemovalCase{
            "NothingLeft", false, {kWaitingFirst, Waiting(10), "Image12", Waiting(10)}},
        LooseRemovalCase{"PadPresentAsGamepad", true, {kWaitingFirst, Waiting(10), Waiting(11)}}),
    CaseName());

// The loader leaves between the ready screen and the press of "Update", and the click is handled
// before the removal.
TEST_F(Wizard, UpdatePressedAfterThePadWasPulledFailsFiveSecondsLater) {
  const sim::DeviceKey loader = PlugLoader();
  Start();
  window.RunFor(1000);
  pad.Unplug(loader);
  // The click goes straight to the form with no RunFor after the unplug, so the form still takes
  // the loader to be there and shows the ready screen.
  form->OnClickAt(kButtonsX, kButtonsY);

  // Nothing runs, and nothing on the screen says it does: no bar, no "Updating...".
  for (const VisibilityChange& v : window.visibilityLog()) {
    // Goes through the log of changes instead of the current screen, so a bar shown and hidden
    // again within the click is caught as well.
    EXPECT_FALSE(v.visible && (v.id == ProgressBar1 || v.id == Image22)) << v.timeUs;
  }
  EXPECT_TRUE(form->ResultPending());
  EXPECT_FALSE(form->UpdateSucceeded());

  // For five seconds the ready screen stays and "Update" can be pressed again; the second press
  // does not put the judgement off.
  pad.At(3000, [this] { ClickButtons(); });
  // Stops at 5.9 s, just short of the judgement due at 6 s.
  window.RunFor(4900);
  EXPECT_EQ(window.Screen(), kReady);
  EXPECT_EQ(form->ControlAt(kButtonsX, kButtonsY), BitBtn1);

  ASSERT_TRUE(RunUntilResult(1000));
  // The press at 1 s plus five seconds. Had the press at 3 s restarted the delay, the tick would
  // come at 8 s, beyond the 1000 ms allowed above.
  EXPECT_EQ(Ticks(TimerId::Timer3), Times{6000000});
  EXPECT_EQ(window.Screen(), "Image18 Image24 BitBtn1 BitBtn3");
  EXPECT_EQ(form->ControlAt(kButtonsX, kButtonsY), BitBtn3) << "\"Done\" covers \"Update\"";
  EXPECT_TRUE(Commands().empty());
}

// ---- after the result -------------------------------------------------------------------------

struct AfterResultCase {
  const char* name;
  const char* scenario;
  // Gets the current time because At takes points on the bus's clock, not delays, and the length
  // of the run before it differs by scenario.
  std::function<void(sim::SimulatedBus&, Milliseconds now)> plugging;
  Screens_ screens;  // from the plugging on, over 2 s
  ControlId resultButton;
};

class AfterTheResult : public Wizard, public ::testing::WithParamInterface<AfterResultCase> {};

TEST_P(AfterTheResult, ScreensComeBackUnderTheResultButtonWhichStillEndsTheProgram) {
  const AfterResultCase& c = GetParam();
  sim::ApplyScenario(pad, c.scenario, run.edition(), kPad);
  Start();
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());
  // Waits out the pause in which the window holds still after the result, and one second more, so
  // that the plugging meets a window that responds again.
  window.RunFor(kResultPauseMs + 1000);
  const std::uint64_t t0 = window.NowUs();
  // Taken after the run, so that the check at the end sees only requests caused by the click.
  const std::uint32_t requests = pad.requestCount();

  c.plugging(pad, pad.Now());
  window.RunFor(2000);
  EXPECT_EQ(ScreensFrom(t0), c.screens);
  EXPECT_EQ(form->ControlAt(kButtonsX, kButtonsY), c.resultButton);

  // In the replug cases "Update" is visible again with a loader ready behind it. The click must
  // still reach the result button on top, or a new run would start.
  ClickButtons();
  window.RunFor(1000);
  EXPECT_TRUE(window.closed());
  EXPECT_EQ(pad.requestCount(), requests) << "no second update";
}

// At namespace scope, so the lambdas below can use it without capturing it.
constexpr sim::LoaderConfig kPlainLoader{};

INSTANTIATE_TEST_SUITE_P(
    Plugging, AfterTheResult,
    ::testing::Values(AfterResultCase{"KeyboardAfterSuccess",
                                      "success",
                                      [](sim::SimulatedBus& p, Milliseconds) {
                                        p.PlugOther("keyboard", 0x046D, 0xC31C);
                                      },
                                      {"Image12 BitBtn2", "Image10 Image20 BitBtn2",
                                       "Image11 Image20 BitBtn2"},
                                      BitBtn2},
                      AfterResultCase{"PadReplugInLoaderModeAfterSuccess",
                                      "success",
                                      [](sim::SimulatedBus& p, Milliseconds now) {
                                        // After a success the pad is on the bus as a gamepad and
                                        // has to leave first. Its removal shows Image12 at once,
                                        // the tick 800 ms later shows Image10, and the loader at
                                        // 1000 ms brings the ready screen before a second tick.
                                        for (const sim::DeviceInfo& d : p.PresentDevices())
                                          p.Unplug(d.key);
                                        p.At(now + 1000, [&p] { p.PlugLoader(kPlainLoader); });
                                      },
                                      {"Image12 BitBtn2", "Image10 Image20 BitBtn2",
                                       "Image13 Image21 BitBtn1 BitBtn2"},
                                      BitBtn2},
                      AfterResultCase{"PadReplugInLoaderModeAfterFailure",
                                      "no-return",
                                      [](sim::SimulatedBus& p, Milliseconds now) {
                                        // The pad never came back in this scenario, so there is
                                        // nothing to unplug. Without a removal the failure screen
                                        // stays until the loader arrives, and the ready screen is
                                        // the only new one.
                                        p.At(now + 1000, [&p] { p.PlugLoader(kPlainLoader); });
                                      },
                                      {"Image13 Image21 BitBtn1 BitBtn3"},
                                      BitBtn3}),
    CaseName());

}  // namespace
}  // namespace padwright::wizard_testing
