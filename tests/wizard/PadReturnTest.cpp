// The judgement after a run as the window sees it where the pad is slow to come back, where the
// system tells no USB ports, and where the loader's own removal reaches the window while a read
// waits for it.
#include <optional>
#include <string>
#include <vector>

#include "WizardTestSupport.h"
#include "app/WindowPolicy.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"

namespace padwright::wizard_testing {
namespace {

using testsupport::PrintTo;

constexpr std::uint64_t kFirstLookUs = std::uint64_t{kJudgementFirstLookMs} * 1000;
constexpr std::uint64_t kDeadlineUs = std::uint64_t{kPadReturnDeadlineMs} * 1000;

std::uint64_t RunEndUs(const HeadlessWindow& window) {
  return window.progressLog().back().timeUs;
}

// ---- a pad that takes longer than the first look ------------------------------------------------

struct SlowPadCase {
  const char* name;
  Milliseconds padBackMs;  // from RunAprom
  bool success;
};

class SlowPad : public Wizard, public ::testing::WithParamInterface<SlowPadCase> {};

TEST_P(SlowPad, TheUpdatingScreenSaysItWaitsUntilThePadIsBackOrTheDeadline) {
  const SlowPadCase& c = GetParam();
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  pad.SetPadReturn(kPad, c.padBackMs);
  Start();
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);

  // The first look finds the loader gone and no pad: the updating screen stays, with the line.
  ASSERT_TRUE(window.RunUntil([this] { return form->waitingForPad(); }, 10000));
  EXPECT_EQ(window.NowUs(), runEnd + kFirstLookUs);
  EXPECT_EQ(window.hintText(), kWaitingForPadLine.source);
  EXPECT_TRUE(window.IsVisible(ControlId::Image22)) << window.Screen();
  EXPECT_TRUE(window.IsVisible(ControlId::ProgressBar1)) << window.Screen();
  EXPECT_FALSE(window.IsVisible(ControlId::BitBtn3));

  ASSERT_TRUE(RunUntilResult());
  const std::uint64_t resultUs = window.pauses().back().startUs;
  EXPECT_EQ(ScreenAt(resultUs), c.success ? kSuccess : kFailure);
  EXPECT_EQ(window.hintText(), "") << "the result screen has no hint";
  if (c.success) {
    // The pad's arrival ended the wait at once, long before the deadline.
    EXPECT_LT(resultUs, runEnd + std::uint64_t{c.padBackMs} * 1000 + 10000);
    EXPECT_LT(resultUs, runEnd + kDeadlineUs);
    EXPECT_EQ(window.failureText(), "");
  } else {
    EXPECT_GE(resultUs, runEnd + kDeadlineUs - 1000);
    EXPECT_LE(resultUs, runEnd + kDeadlineUs + 1000);
    EXPECT_NE(window.failureText(), "");
  }
  EXPECT_TRUE(form->UpdateSucceeded());
  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_FALSE(form->timer(TimerId::Timer3).enabled);
  EXPECT_EQ(form->timer(TimerId::Timer3).interval, kTimer3DesignInterval);
}

INSTANTIATE_TEST_SUITE_P(Returns, SlowPad,
                         ::testing::Values(SlowPadCase{"BackAfter12s", 12000, true},
                                           SlowPadCase{"BackAfter40s", 40000, false}),
                         CaseName{});

TEST_F(Wizard, APadBackBeforeTheFirstLookIsASuccessWithoutTheWaitingLine) {
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  Start();
  bool lineShown = false;
  window.When([this] { return form->waitingForPad(); }, [&] { lineShown = true; });
  RunUpdate();
  const std::uint64_t runEnd = RunEndUs(window);
  ASSERT_TRUE(RunUntilResult());
  EXPECT_EQ(window.pauses().back().startUs, runEnd + kFirstLookUs);
  EXPECT_EQ(window.Screen(), kSuccess);
  EXPECT_FALSE(lineShown);
}

// ---- without USB ports ------------------------------------------------------------------------

struct NoPortStory {
  const char* name;
  bool secondPadFromStart;  // a pad running its firmware on the desk all along
  bool secondLoader;        // another loader left in update mode
  bool padReturns;          // the updated pad comes back
  bool success;
};

class WithoutPorts : public Wizard, public ::testing::WithParamInterface<NoPortStory> {};

TEST_P(WithoutPorts, OnlyThisLoaderLeavingAndAPadThatCameBackCount) {
  const NoPortStory& c = GetParam();
  pad.SetDescribePorts(false);
  if (!c.padReturns) pad.SetPadReturn(kPad, std::nullopt);
  if (c.secondPadFromStart) pad.PlugGamepad(kPad);
  PlugLoader();
  if (c.secondLoader) PlugLoader();
  Start();
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());
  EXPECT_EQ(window.Screen(), c.success ? kSuccess : kFailure);
  EXPECT_TRUE(form->UpdateSucceeded());
  if (c.secondLoader) {
    // pad.loader() is the last plugged: the one left alone.
    EXPECT_EQ(pad.loader()->programmedBytes(), 0u);
  } else {
    EXPECT_EQ(Flash(), ExpectedFlash());
  }
  EXPECT_TRUE(run.updatedPort().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Desks, WithoutPorts,
    ::testing::Values(
        NoPortStory{"APadOnTheDeskAllAlongAndTheUpdatedOneNeverBack", true, false, false, false},
        NoPortStory{"ASecondLoaderLeftInUpdateModeAndThePadBack", false, true, true, true},
        NoPortStory{"BothAndThePadBack", true, true, true, true}),
    CaseName{});

// ---- the loader pulled while a read waits -----------------------------------------------------

struct HeldReadCase {
  const char* name;
  sim::RemovedRead read;
  bool secondLoader;  // another loader waits on the desk, untouched
};

class PulledWhileAReadWaits : public Wizard, public ::testing::WithParamInterface<HeldReadCase> {};

// The system does not end the read when the loader goes (or ends it with a reason that does not
// say the device went); only the removal notice, which the window's wait hands on, tells.
TEST_P(PulledWhileAReadWaits, TheRemovalNoticeEndsTheRunAtOnce) {
  pad.SetRemovedRead(GetParam().read);
  window.SetHandOnWhileWaiting(true);
  sim::ApplyScenario(pad, "success", run.edition(), kPad);
  // The loader leaves when the request for chunk 201 reaches it, before it answers.
  pad.AddFault(sim::FaultKind::Unplug, sim::FaultTarget::Chunk(201));
  if (GetParam().secondLoader) PlugLoader();
  Start();
  RunUpdate();
  std::optional<std::uint64_t> pulledUs;
  for (const sim::TraceEntry& entry : pad.trace())
    if (entry.fault == sim::FaultKind::Unplug) pulledUs = entry.timeUs;
  ASSERT_TRUE(pulledUs);
  const std::uint64_t runEnd = RunEndUs(window);
  EXPECT_LT(runEnd - *pulledUs, 500000u) << "the run ended " << (runEnd - *pulledUs) / 1000
                                         << " ms after the pull, not at the read's time-out";
  ASSERT_TRUE(RunUntilResult());
  EXPECT_EQ(window.Screen(), kFailure);
  UpdateFailure pulled;
  pulled.phase = FailurePhase::Chunk;
  pulled.cause = FailureCause::NoDevice;
  EXPECT_EQ(window.failureText(), AdviceLine(pulled));
  // Nothing reached another loader in the pulled one's place: not the rest of the image, and no
  // RunAprom.
  EXPECT_EQ(Count(kCmdRunAprom), 0u);
  if (GetParam().secondLoader) {
    EXPECT_EQ(pad.loader()->programmedBytes(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PulledWhileAReadWaits,
    ::testing::Values(HeldReadCase{"Held", sim::RemovedRead::Held, false},
                      HeldReadCase{"Aborted", sim::RemovedRead::Aborted, false},
                      HeldReadCase{"HeldWithASecondLoader", sim::RemovedRead::Held, true},
                      HeldReadCase{"AbortedWithASecondLoader", sim::RemovedRead::Aborted, true}),
    CaseName{});

}  // namespace
}  // namespace padwright::wizard_testing
