// The update run as a whole, as every front drives it: finding the loader, the run's typed
// outcome, its events in order, the judgement in one look or with a deadline, and the image and
// the loader policy as inputs of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "isp/FailureAdvice.h"
#include "isp/IspPacket.h"
#include "isp/UpdateRun.h"
#include "sim/Cipher.h"
#include "sim/SimulatedBus.h"
#include "tests/support/SimFlash.h"

namespace padwright {
namespace {

// Runs updates through UpdateRun on a simulated bus and checks the outcome it returns, the events
// it sends and the requests in the trace. A run goes from FindLoader or OpenLoaderAt to Execute,
// which ends in Programmed, and then to a judgement: AwaitJudgement blocks on a waiter, while
// JudgeNow takes a single look and may leave the matter undecided. Time is the bus's virtual
// clock, which the waiter or the test moves forward, so long deadlines cost no real time and can
// be checked to the millisecond.
constexpr UsbIdentity kPad{0x0416, 0x7390};

// Waits on the simulated pad's virtual clock: moves it to the next thing due, at most `timeout`.
class VirtualWaiter final : public DeviceWaiter {
 public:
  explicit VirtualWaiter(sim::SimulatedBus& pad) : pad_(pad) {}
  // Returns true when time was moved, also when only the timeout ran out, so the caller has to
  // look again for itself. With the clock at 100 and a timeout of 5000, an action due at 350 moves
  // it to 350; one due at 6000, or none, moves it to 5100.
  bool WaitForChange(std::optional<Milliseconds> timeout) override {
    const Milliseconds now = pad_.Now();
    const std::optional<Milliseconds> next = pad_.NextActionTime();
    // Without a timeout this is only a placeholder: either the next action replaces it or the
    // function returns false below.
    Milliseconds until = timeout ? now + *timeout : now;
    if (next && (!timeout || *next < until)) until = *next;
    // Nothing is due and there is no limit, so no wait could ever end. Returning false keeps the
    // caller from looping on a clock that stands still.
    if (!next && !timeout) return false;
    pad_.AdvanceTo(until);
    return true;
  }

 private:
  sim::SimulatedBus& pad_;
};

// What the run told, in order: "phase N", "identified", "look loader/pad", "outcome R".
class Recorder final : public RunEvents {
 public:
  void OnPhase(RunPhase phase) override {
    log.push_back("phase " + std::to_string(static_cast<int>(phase)));
  }
  // Progress goes into its own lists and stays out of `log`, so that positions in the log do not
  // depend on the number of chunks.
  void OnProgress(const RunProgress& progress) override {
    percents.push_back(progress.percent());
    bars.push_back(progress.barPosition());
  }
  void OnIdentified(const IspSession&) override { log.push_back("identified"); }
  void OnBusLook(const BusLook& look) override {
    log.push_back(std::string("look ") + (look.loaderPresent ? "loader" : "-") + "/" +
                  (look.padBack ? "pad" : "-"));
  }
  void OnOutcome(const RunOutcome& outcome) override {
    log.push_back("outcome " + std::to_string(static_cast<int>(outcome.result)));
  }
  std::vector<std::string> log;
  std::vector<int> percents;
  std::vector<int> bars;
};

// Builds the same text as Recorder::OnPhase; the two have to change together, or the log
// comparisons fail.
std::string Phase(RunPhase phase) {
  return "phase " + std::to_string(static_cast<int>(phase));
}

class Run : public ::testing::Test {
 protected:
  Run() : run(pad, SecondEdition(), kPad), waiter(pad) {
    // By default the pad returns after the update. Tests that need it to stay away, or to return
    // as something else, override this before Execute.
    pad.SetPadReturn(kPad);
    run.SetEvents(&events);
  }
  sim::SimulatedBus pad;
  UpdateRun run;
  VirtualWaiter waiter;
  Recorder events;
};

TEST_F(Run, AWholeUpdateReportsItsStepsAndEndsInSuccess) {
  pad.PlugLoader({}, "1-3");
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  // Programmed is not yet success: the image is written and the firmware started, but whether the
  // pad came back is left to the judgement.
  const RunOutcome programmed = run.Execute();
  EXPECT_EQ(programmed.result, RunResult::Programmed);
  EXPECT_TRUE(programmed.programmed);
  const RunOutcome judged = run.AwaitJudgement(waiter, 5000);
  EXPECT_TRUE(judged.succeeded());
  EXPECT_TRUE(judged.loaderGone);
  EXPECT_TRUE(judged.padBack);
  EXPECT_FALSE(judged.failure);
  EXPECT_EQ(run.updatedPort(), "1-3");
  EXPECT_EQ(testsupport::FlashUnderImage(pad, run), testsupport::ExpectedFlash(run));

  // Phases in order; the judgement looked until the pad was back, then said so once.
  const std::vector<std::string> expectedStart = {Phase(RunPhase::Connecting), "identified",
                                                  Phase(RunPhase::Programming)};
  // Guards the comparison with the first three entries and the index from the end that follow.
  ASSERT_GE(events.log.size(), 8u);
  EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), events.log.begin()));
  const auto starting =
      std::find(events.log.begin(), events.log.end(), Phase(RunPhase::StartingFirmware));
  ASSERT_NE(starting, events.log.end());
  EXPECT_EQ(events.log.back(), "outcome " + std::to_string(static_cast<int>(RunResult::Success)));
  // The last look has to see the loader gone and the pad back. One more entry stands between it
  // and the outcome, which closes the log.
  EXPECT_EQ(events.log[events.log.size() - 3], "look -/pad");
  // The percentage only grows and ends at 99 before the judgement; the bar ends one past the cap.
  EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
  // The last event says 99, and the run itself stands at 100 after the judgement. A listener
  // therefore learns of the end from OnOutcome, not from a progress event of 100.
  EXPECT_EQ(events.percents.back(), 99);
  EXPECT_EQ(run.progress().percent(), 100);
  EXPECT_EQ(events.bars.back(), kProgressCap + 1);
}

TEST_F(Run, APadThatDoesNotComeBackIsAJudgementFailureAfterTheDeadline) {
  // Without a return time the pad never comes back, so only the deadline can end the wait.
  pad.SetPadReturn(kPad, std::nullopt);
  pad.PlugLoader({}, "1-3");
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  ASSERT_EQ(run.Execute().result, RunResult::Programmed);
  const Milliseconds ended = pad.Now();
  const RunOutcome judged = run.AwaitJudgement(waiter, 5000);
  EXPECT_EQ(judged.result, RunResult::Failure);
  EXPECT_EQ(judged.failure.phase, FailurePhase::Judgement);
  EXPECT_EQ(judged.failure.cause, FailureCause::PadNotBack);
  EXPECT_EQ(judged.failure.port, "1-3");
  // The failure still reports the whole image as written: what went wrong is the return of the
  // pad, not the programming.
  EXPECT_EQ(judged.failure.bytesWritten, run.image().size());
  // Measured from the end of Execute, because the clock has already moved on during programming.
  EXPECT_GE(pad.Now() - ended, 5000u);
  EXPECT_TRUE(AdviceFor(judged.failure).retryHelps);
}

TEST_F(Run, StoppedWhileWaitingForThePadIsInterruptedWithTheFirmwareStarted) {
  pad.SetPadReturn(kPad, std::nullopt);
  pad.PlugLoader();
  StopRequest stop;
  run.SetStopRequest(&stop);
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  ASSERT_EQ(run.Execute().result, RunResult::Programmed);
  // Requested only after Execute, so that the search and the programming run undisturbed and the
  // stop meets the wait for the pad.
  stop.Request();
  const RunOutcome judged = run.AwaitJudgement(waiter, 60000);
  EXPECT_EQ(judged.result, RunResult::Interrupted);
  EXPECT_EQ(judged.failure.phase, FailurePhase::Judgement);
  EXPECT_EQ(judged.failure.cause, FailureCause::Interrupted);
  // The clock counts from the start of the bus, programming included. Had the wait run to its
  // limit of 60000, it would be far past this bound.
  EXPECT_LT(pad.Now(), 30000u) << "the stop ends the wait";
}

struct SearchCase {
  const char* name;
  int loaders;       // plugged on ports 1-1, 1-2, ...
  bool padPlugged;   // the pad, running its firmware
  const char* port;  // the selector's port, "" for none
  bool takeFirst;    // the windows' way
  Search outcome;
  // Loaders named when none was taken. The count is 0 after a successful search, also when two
  // loaders were plugged in.
  std::size_t candidates;
  // Tells an empty bus from one where the pad is plugged in but runs its firmware; both give
  // Absent.
  bool padPresent;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class FindingTheLoader : public Run, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindingTheLoader, TakesOnlyWhatItMayAndSaysWhatIsThere) {
  const SearchCase& c = GetParam();
  for (int i = 1; i <= c.loaders; ++i) pad.PlugLoader({}, "1-" + std::to_string(i));
  if (c.padPlugged) pad.PlugGamepad(kPad, "1-9");
  SearchOptions options;
  options.selector.port = c.port;
  options.takeFirst = c.takeFirst;
  const LoaderSearch found = run.FindLoader(options);
  EXPECT_EQ(found.outcome, c.outcome);
  EXPECT_EQ(found.candidates.size(), c.candidates);
  EXPECT_EQ(found.padPresent, c.padPresent);
  // The loader is opened by the search itself, and a search that does not end in Found must leave
  // the handle closed.
  EXPECT_EQ(run.loaderHandle().IsOpen(), c.outcome == Search::Found);
  // Only a chosen port can be compared; without a selector `port` is empty.
  if (c.outcome == Search::Found && c.port[0] != '\0') {
    EXPECT_EQ(run.loaderInterface().port, c.port);
  }
}

// Two loaders give three outcomes: Several without a choice, Found when the first may be taken,
// and Found at 1-2 when that port is named. A port without a loader gives Absent but still lists
// the two that are there.
INSTANTIATE_TEST_SUITE_P(
    Buses, FindingTheLoader,
    ::testing::Values(
        SearchCase{"TheOnlyOne", 1, false, "", false, Search::Found, 0, false},
        SearchCase{"NoneAtAll", 0, false, "", false, Search::Absent, 0, false},
        SearchCase{"ThePadPluggedInNormally", 0, true, "", false, Search::Absent, 0, true},
        SearchCase{"TwoRefusedWithoutAChoice", 2, false, "", false, Search::Several, 2, false},
        SearchCase{"TwoTheWindowsTakeTheFirst", 2, false, "", true, Search::Found, 0, false},
        SearchCase{"TwoChosenByPort", 2, false, "1-2", false, Search::Found, 0, false},
        SearchCase{"APortWithNoLoaderNamesThoseThere", 2, false, "9-9", false, Search::Absent, 2,
                   false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Run, WaitingForTheLoaderTellsOnceAndTakesItWhenItComes) {
  // Overrides a single event and leaves the others to RunEvents; it replaces the fixture's
  // recorder for this test.
  struct WaitEvents final : RunEvents {
    int waits = 0;
    void OnWaitingForLoader(const std::optional<InaccessibleDevice>&) override { ++waits; }
  } told;
  run.SetEvents(&told);
  // Scheduled on the virtual clock. The search starts on a bus without a loader, and the waiter's
  // jump to 2000 is what makes one appear.
  pad.At(2000, [this] { pad.PlugLoader(); });
  SearchOptions options;
  options.wait = true;
  options.waitLimit = 10000;
  EXPECT_EQ(run.FindLoader(options, &waiter).outcome, Search::Found);
  EXPECT_GE(pad.Now(), 2000u);
  // Well below the limit of 10000, so the arrival ended the wait, not the timeout.
  EXPECT_LT(pad.Now(), 3000u);
  EXPECT_GE(told.waits, 1);

  // Nothing comes: the limit ends the wait.
  sim::SimulatedBus empty;
  // Has its own bus and waiter, since the fixture's bus already holds a loader. With nothing
  // scheduled there, the waiter can only move by the timeout it is given.
  UpdateRun lonely(empty, SecondEdition(), kPad);
  VirtualWaiter emptyWaiter(empty);
  options.waitLimit = 3000;
  EXPECT_EQ(lonely.FindLoader(options, &emptyWaiter).outcome, Search::Absent);
  EXPECT_GE(empty.Now(), 3000u);
}

// The image is an input of the run: chosen once the loader has told who it is, in the same
// connect, and a loader no image fits is refused before anything is written.
TEST_F(Run, TheImageIsChosenAfterTheLoaderIdentifiedItself) {
  sim::LoaderConfig config;
  config.deviceId = 0x00235200;
  config.enciphered = true;  // the third edition's loader deciphers what it is sent
  pad.PlugLoader(config);
  std::vector<std::uint32_t> askedFor;
  // Called with the identified session, so the choice can depend on the device ID. The edition
  // given to the constructor is then replaced by the returned one.
  run.SetImageChoice([&](const IspSession& session) -> const EditionProfile* {
    askedFor.push_back(session.deviceId);
    return session.deviceId == 0x00235200 ? &ThirdEdition() : nullptr;
  });
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  const RunOutcome outcome = run.Execute();
  EXPECT_EQ(outcome.result, RunResult::Programmed) << DescribeFailure(outcome.failure);
  // Exactly one entry: the choice is made once per run, with the ID the loader reported.
  EXPECT_EQ(askedFor, std::vector<std::uint32_t>{0x00235200});
  // Compares addresses, so the run has to use the chosen edition object and not merely an equal
  // one.
  EXPECT_EQ(&run.edition(), &ThirdEdition());
  EXPECT_EQ(run.reportedChecksum(), ThirdEdition().expectedChecksum);
  const std::vector<std::uint32_t> commands = testsupport::RequestCommands(pad);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdGetVersion), 1)
      << "one connect for the identity and the update";
}

TEST_F(Run, ALoaderNoImageFitsIsRefusedBeforeAnythingIsWritten) {
  pad.PlugLoader();
  // A null edition means that no image fits, which the run reports as ImageRefused.
  run.SetImageChoice([](const IspSession&) -> const EditionProfile* { return nullptr; });
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  const RunOutcome outcome = run.Execute();
  EXPECT_EQ(outcome.result, RunResult::Failure);
  EXPECT_EQ(outcome.failure.cause, FailureCause::ImageRefused);
  EXPECT_TRUE(outcome.final()) << "a retry cannot mend it";
  const std::vector<std::uint32_t> commands = testsupport::RequestCommands(pad);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdWriteAprom), 0);
  // No RunAprom either: a refused loader is not started, so it stays in update mode with its flash
  // untouched.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdRunAprom), 0);
}

TEST_F(Run, TheLoaderPolicyDecidesWhichVersionsAreTakenOn) {
  sim::LoaderConfig v39;
  v39.version = 39;
  pad.PlugLoader(v39);
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  const RunOutcome refused = run.Execute();
  EXPECT_EQ(refused.failure.cause, FailureCause::VersionRefused);
  // The failure carries the limit that was applied, here the default one, so a message can name
  // it.
  EXPECT_EQ(refused.failure.newestKnown, kNewestKnownLoader);
  EXPECT_TRUE(refused.final());

  // The same run takes the new policy. The loader was never started and is still plugged in, so a
  // second search finds it, and version 39 now lies within the limit.
  run.SetLoaderPolicy({.newestKnown = 39});
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  EXPECT_EQ(run.Execute().result, RunResult::Programmed);
}

TEST_F(Run, IdentifyLeavesTheLoaderInUpdateMode) {
  const sim::DeviceKey loader = pad.PlugLoader();
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  const RunOutcome identified = run.Identify();
  // Success and not Programmed: identifying writes nothing, so there is nothing left to judge.
  EXPECT_EQ(identified.result, RunResult::Success);
  EXPECT_EQ(run.session().loaderVersion, 38);
  // Looked up by the key kept from plugging it in, which shows that this very device is still
  // there.
  EXPECT_TRUE(pad.Device(loader)->present);
  const std::vector<std::uint32_t> commands = testsupport::RequestCommands(pad);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdRunAprom), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdWriteAprom), 0);
}

// ---- the judgement where the system tells no USB ports ----------------------------------------

// What is on the desk besides the loader that is updated (plugged first, on "1-1").
struct NoPortCase {
  const char* name;
  bool ports;               // the system tells each interface's port
  bool secondPadFromStart;  // a pad running its firmware, on the desk from the start
  bool secondLoader;        // another loader left in update mode
  bool padReturns;          // the updated pad comes back
  // The verdict expected from both ways of judging, the blocking wait and the single looks.
  RunResult result;
  FailureCause cause;
  bool padPluggedMidUpdate = false;  // another pad plugged in while the image is written
};

void PrintTo(const NoPortCase& c, std::ostream* os) {
  *os << c.name;
}

class JudgedWithoutPorts : public Run, public ::testing::WithParamInterface<NoPortCase> {
 protected:
  // Updates the first loader; the judgement as `judge` gives it.
  template <typename Judge>
  RunOutcome UpdateAndJudge(Judge judge) {
    const NoPortCase& c = GetParam();
    // Set before anything is plugged in, so that the setting holds for each device in the case.
    pad.SetDescribePorts(c.ports);
    if (!c.padReturns) pad.SetPadReturn(kPad, std::nullopt);
    if (c.secondPadFromStart) pad.PlugGamepad(kPad, "1-2");
    // The key is kept because the loader is opened by its path below. A plain search would refuse
    // to choose when a second loader is on the desk.
    const sim::DeviceKey updated = pad.PlugLoader({}, "1-1");
    if (c.secondLoader) pad.PlugLoader({}, "1-3");
    // Scheduled before Execute, whose virtual time passes the second, so the pad turns up while
    // the image is being written.
    if (c.padPluggedMidUpdate) pad.At(pad.Now() + 1000, [this] { pad.PlugGamepad(kPad, "1-4"); });
    EXPECT_TRUE(run.OpenLoaderAt(pad.Device(updated)->path));
    EXPECT_EQ(run.Execute().result, RunResult::Programmed);
    // The updated port is known exactly when the system tells ports; without it the run has to
    // recognise the devices in some other way.
    EXPECT_EQ(run.updatedPort().empty(), !c.ports);
    return judge();
  }
  void ExpectVerdict(const RunOutcome& judged) {
    const NoPortCase& c = GetParam();
    EXPECT_EQ(judged.result, c.result);
    EXPECT_EQ(judged.failure.cause, c.cause);
    EXPECT_TRUE(judged.loaderGone) << "the updated loader left, whatever else is there";
    // Holds with a foreign pad on the desk as well: when the updated pad stays away, no other may
    // count as returned.
    EXPECT_EQ(judged.padBack, c.padReturns);
  }
};

TEST_P(JudgedWithoutPorts, TheCommandLinesWaitCountsOnlyThisLoaderAndAPadThatCameBack) {
  ExpectVerdict(UpdateAndJudge([this] { return run.AwaitJudgement(waiter); }));
}

TEST_P(JudgedWithoutPorts, TheWindowsLookCountsOnlyThisLoaderAndAPadThatCameBack) {
  const RunOutcome judged = UpdateAndJudge([this] {
    RunOutcome look;
    // Both looks are timed from the end of Execute, which UpdateAndJudge has finished before it
    // calls this.
    const Milliseconds ended = pad.Now();
    // The window's looks: the first after five seconds, then at the deadline.
    for (Milliseconds at : {kJudgementFirstLookMs, kPadReturnDeadlineMs}) {
      pad.AdvanceTo(ended + at);
      look = run.JudgeNow();
      // Programmed means undecided, so the second look is taken only then. A pad that is back by
      // the first look ends the loop there.
      if (look.result != RunResult::Programmed) break;
    }
    return look;
  });
  ExpectVerdict(judged);
}

// Five cases run without ports, and in two of them a pad is present that is not the updated one
// while the updated one stays away: both must fail with PadNotBack. The last case has ports, and
// its pad on 1-2 and loader on 1-3 must not be taken for the device on 1-1.
INSTANTIATE_TEST_SUITE_P(
    Desks, JudgedWithoutPorts,
    ::testing::Values(NoPortCase{"OneLoaderItsPadBack", false, false, false, true,
                                 RunResult::Success, FailureCause::None},
                      NoPortCase{"APadOnTheDeskAllAlongIsNotTheOneBack", false, true, false, false,
                                 RunResult::Failure, FailureCause::PadNotBack},
                      NoPortCase{"ASecondLoaderLeftInUpdateModeIsNotTheOneThatStayed", false, false,
                                 true, true, RunResult::Success, FailureCause::None},
                      NoPortCase{"BothAndThePadBack", false, true, true, true, RunResult::Success,
                                 FailureCause::None},
                      NoPortCase{"APadPluggedInWhileWritingIsNotTheOneBack", false, false, false,
                                 false, RunResult::Failure, FailureCause::PadNotBack, true},
                      NoPortCase{"WithPortsAPadElsewhereIsNotTheOneBack", true, true, true, false,
                                 RunResult::Failure, FailureCause::PadNotBack}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a pad that takes longer to come back -----------------------------------------------------

TEST_F(Run, TheWindowsLookWaitsForAPadThatTakesLongerUntilTheDeadline) {
  struct Case {
    Milliseconds padBackMs;  // after RunAprom
    RunResult result;
  };
  // The pad returning after 12000 comes after the first look but before the deadline; the one
  // after 40000 comes too late.
  for (const Case& c : {Case{12000, RunResult::Success}, Case{40000, RunResult::Failure}}) {
    SCOPED_TRACE(c.padBackMs);
    sim::SimulatedBus bus;
    bus.SetPadReturn(kPad, c.padBackMs);
    bus.PlugLoader({}, "1-1");
    // Each case gets a new bus and run, so neither the clock nor the result of the first carries
    // over to the second.
    UpdateRun slow(bus, SecondEdition(), kPad);
    Recorder told;
    slow.SetEvents(&told);
    ASSERT_EQ(slow.FindLoader({}).outcome, Search::Found);
    ASSERT_EQ(slow.Execute().result, RunResult::Programmed);
    const Milliseconds ended = bus.Now();
    bus.AdvanceTo(ended + kJudgementFirstLookMs);
    const RunOutcome first = slow.JudgeNow();
    EXPECT_EQ(first.result, RunResult::Programmed) << "the loader has gone: not decided yet";
    EXPECT_TRUE(first.loaderGone);
    // The undecided look leaves the phase as the last entry; an outcome is not announced yet.
    EXPECT_EQ(told.log.back(), Phase(RunPhase::WaitingForPad));
    // The time left shrinks with the virtual clock and is counted from the end of programming, not
    // from the first look.
    EXPECT_EQ(slow.PadDeadlineLeft(), kPadReturnDeadlineMs - kJudgementFirstLookMs);
    // The window looks again when something arrives, at the latest at the deadline.
    RunOutcome judged = first;
    while (judged.result == RunResult::Programmed) {
      const std::optional<Milliseconds> next = bus.NextBusChangeTime();
      // Now plus the time left is the same moment in each pass, so looking again does not push the
      // deadline back.
      const Milliseconds deadline = bus.Now() + slow.PadDeadlineLeft();
      // Goes to the next bus change if it comes before the deadline, otherwise to the deadline
      // itself. The pad due at 12000 is thus seen on arrival, while the one due at 40000 is cut
      // off. The loop ends because a look at the deadline always decides.
      bus.AdvanceTo(next && *next < deadline ? *next : deadline);
      judged = slow.JudgeNow();
    }
    EXPECT_EQ(judged.result, c.result);
    if (c.result == RunResult::Failure) {
      EXPECT_EQ(judged.failure.cause, FailureCause::PadNotBack);
      EXPECT_EQ(judged.failure.settleMs, kPadReturnDeadlineMs);
      // Equality, not a lower bound: the failure comes at the deadline itself.
      EXPECT_EQ(bus.Now() - ended, kPadReturnDeadlineMs);
    } else {
      // Ten milliseconds of slack after the return; waiting on until the deadline would exceed it.
      EXPECT_LT(bus.Now() - ended, c.padBackMs + 10);
    }
  }
}

TEST_F(Run, ALoaderThatStaysIsAFailureAtTheFirstLookWhateverTheDeadline) {
  // What comes back on the loader's port is a loader again: RunAprom did not take.
  pad.SetPadReturn({LoaderVid, LoaderPid}, 100);
  pad.PlugLoader({}, "1-1");
  ASSERT_EQ(run.FindLoader({}).outcome, Search::Found);
  ASSERT_EQ(run.Execute().result, RunResult::Programmed);
  const Milliseconds ended = pad.Now();
  const RunOutcome judged = run.AwaitJudgement(waiter, kPadReturnDeadlineMs);
  EXPECT_EQ(judged.result, RunResult::Failure);
  EXPECT_EQ(judged.failure.cause, FailureCause::LoaderStayed);
  // The loader is back after about 100 ms but is judged only at the first look, and the longer
  // deadline passed in is not used up. That deadline is for a pad still on its way, not for a
  // loader that stayed.
  EXPECT_EQ(pad.Now() - ended, kJudgementFirstLookMs);
  EXPECT_EQ(CauseName(judged.failure.cause), "loader-stayed");
}

}  // namespace
}  // namespace padwright
