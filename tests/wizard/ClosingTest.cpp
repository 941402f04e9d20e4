// Ending the program: "Finished", "Done", the close box, also in the middle of a run, and the
// result pause that takes no click.
#include <string>
#include <vector>

#include "WizardTestSupport.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"

namespace padwright::wizard_testing {
namespace {

using enum ControlId;

using testsupport::PrintTo;

struct CloseCase {
  const char* name;
  const char* scenario;  // nullptr: nothing on the bus
  bool runFirst;         // update and wait for the result (and its pause) first
  bool byButton;         // click where the buttons lie; otherwise the close box
  std::string screen;    // what was up when the window closed
};

class Closing : public Wizard, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsTheProgramAndLetsGoOfEverything) {
  const CloseCase& c = GetParam();
  if (c.scenario != nullptr) sim::ApplyScenario(pad, c.scenario, run.edition(), kPad);
  Start();
  if (c.runFirst) {
    RunUpdate();
    ASSERT_TRUE(RunUntilResult());
  }
  window.RunFor(1000);
  ASSERT_EQ(window.Screen(), c.screen);
  const std::uint32_t requests = pad.requestCount();
  const std::size_t screens = window.screenLog().size();
  const std::size_t changes = window.visibilityLog().size();

  if (c.byButton) {
    ClickButtons();
  } else {
    window.RequestClose();
  }
  window.ProcessMessages();

  EXPECT_TRUE(window.closed());
  EXPECT_TRUE(form->closed());
  EXPECT_EQ(window.notifications(), nullptr) << "unregistered";
  EXPECT_TRUE(run.loaderHandle().IsNone());
  EXPECT_EQ(pad.openConnections(), 0u);
  EXPECT_EQ(pad.requestCount(), requests) << "no session was open, so nothing is sent";

  // A closed window reacts to nothing, whatever still reaches it.
  pad.PlugLoader();
  form->OnDeviceChange({DeviceChange::Arrived, DeviceClass::HidInterface, ""});
  form->OnTimer(TimerId::Timer1);
  EXPECT_TRUE(run.loaderHandle().IsNone());
  EXPECT_EQ(window.screenLog().size(), screens);
  EXPECT_EQ(window.visibilityLog().size(), changes);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Closing,
    ::testing::Values(CloseCase{"FinishedAfterSuccess", "success", true, true, kSuccess},
                      CloseCase{"DoneAfterFailure", "no-return", true, true, kFailure},
                      CloseCase{"CloseBoxOnTheResultScreen", "success", true, false, kSuccess},
                      CloseCase{"CloseBoxOnTheWaitingScreen", nullptr, false, false,
                                "Image10 Image20"},
                      CloseCase{"CloseBoxOnTheReadyScreen", "success", false, false, kReady}),
    CaseName());

struct MidRunCase {
  const char* name;
  int closeAtPosition;  // the close box is pressed once the bar has reached this
  bool flashTouched;    // programming had begun: the window asks first, and is answered Yes
};

class ClosingMidRun : public Wizard, public ::testing::WithParamInterface<MidRunCase> {};

TEST_P(ClosingMidRun, StartsTheFirmwareAtOnceAndNeverJudges) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  window.SetCloseAnswer(true);
  Start();
  window.When([this] { return window.progress() >= GetParam().closeAtPosition; },
              [this] { window.RequestClose(); });
  ClickButtons();
  window.RunFor(30000);

  EXPECT_TRUE(window.closed());
  EXPECT_EQ(window.closeQuestions(), GetParam().flashTouched ? 1u : 0u);
  // The window went only once the run had stopped.
  EXPECT_GE(window.closedAtUs(), window.progressLog().back().timeUs);
  EXPECT_FALSE(form->running());
  EXPECT_EQ(window.notifications(), nullptr);
  // The session was connected, so ending it told the loader to start the firmware, and nothing
  // reached the loader after that.
  EXPECT_EQ(Count(kCmdRunAprom), 1u);
  EXPECT_EQ(Commands().back(), kCmdRunAprom);
  EXPECT_TRUE(pad.loader()->runRequested());
  EXPECT_LT(pad.loader()->programmedBytes(), run.image().size());
  EXPECT_EQ(pad.loader()->programmedBytes() > 0, GetParam().flashTouched);
  EXPECT_FALSE(form->UpdateSucceeded());
  // The program ended: no judgement and no result screen.
  EXPECT_TRUE(Ticks(TimerId::Timer3).empty());
  for (const std::string& s : Screens()) {
    EXPECT_EQ(s.find("Image17"), std::string::npos) << s;
    EXPECT_EQ(s.find("Image18"), std::string::npos) << s;
  }
  EXPECT_EQ(pad.openConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosingMidRun,
                         ::testing::Values(MidRunCase{"WhileTheImageLoads", 13, false},
                                           MidRunCase{"WhileProgramming", 300, true}),
                         CaseName());

TEST_F(Wizard, TheResultPauseDropsClicksAndCloseRequests) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  RunUpdate();
  const std::uint64_t judgementUs = window.progressLog().back().timeUs + 5000000;
  const auto judgementMs = static_cast<Milliseconds>(judgementUs / 1000);
  pad.At(judgementMs + 1000, [this] { window.RequestClose(); });
  pad.At(judgementMs + 2000, [this] { ClickButtons(); });
  ASSERT_TRUE(RunUntilResult());

  ASSERT_EQ(window.pauses().size(), 1u);
  EXPECT_EQ(window.pauses()[0].startUs, judgementUs);
  EXPECT_EQ(window.pauses()[0].droppedInputs, 2u);
  EXPECT_GE(window.NowUs(), judgementUs + std::uint64_t{kResultPauseMs} * 1000);
  window.RunFor(1000);
  EXPECT_FALSE(window.closed());
  EXPECT_EQ(window.Screen(), kSuccess);

  ClickButtons();
  window.ProcessMessages();
  EXPECT_TRUE(window.closed());
}

}  // namespace
}  // namespace padwright::wizard_testing
