#include "isp/UpdateRun.h"

#include <algorithm>
#include <utility>

namespace padwright {

namespace {

UpdateFailure LookupFailure(FailureCause cause) {
  UpdateFailure failure;
  failure.phase = FailurePhase::Lookup;
  failure.cause = cause;
  return failure;
}

}  // namespace

UpdateRun::UpdateRun(DeviceServices& services, const EditionProfile& image, UsbIdentity gamepad)
    : services_(services), engine_(services, image, gamepad) {
  // The run's progress reaches its events whether or not a front gives hooks of its own.
  SetHooks({});
}

void UpdateRun::SetHooks(EngineHooks hooks) {
  std::function<void(const RunProgress&)> front = std::move(hooks.progress);
  // The front's own hook is moved into this wrapper and called first, then the events. events_ is
  // read at each call, so SetEvents may come later than SetHooks. The wrapper captures this, so
  // the run must stay at its address while the engine can call it.
  hooks.progress = [this, front = std::move(front)](const RunProgress& progress) {
    if (front) front(progress);
    if (events_ != nullptr) events_->OnProgress(progress);
  };
  engine_.SetHooks(std::move(hooks));
}

void UpdateRun::Phase(RunPhase phase) {
  if (events_ != nullptr) events_->OnPhase(phase);
}

RunOutcome& UpdateRun::End(RunOutcome outcome) {
  // Stored before anything is announced, so a listener that reads outcome() during the Ended phase
  // already sees the final one.
  outcome_ = std::move(outcome);
  Phase(RunPhase::Ended);
  if (events_ != nullptr) events_->OnOutcome(outcome_);
  return outcome_;
}

LoaderSearch UpdateRun::FindLoader(const SearchOptions& options, DeviceWaiter* waiter) {
  engine_.SelectLoader(options.selector);
  const bool chooseAmongSeveral = options.selector.port.empty() && options.selector.path.empty();
  const std::uint32_t start = services_.TickCount();
  for (;;) {
    // Checked at the top of every pass, so a request made during a wait takes effect as soon as
    // the wait returns, before another loader is opened.
    if (StopRequested()) return {Search::Interrupted, {}, {}, false};
    const bool opened = engine_.OpenLoader();
    const std::optional<InaccessibleDevice> locked = engine_.inaccessibleLoader();
    if (chooseAmongSeveral && !options.takeFirst && (opened || locked)) {
      // A second look only when there is a loader at all, to see whether it is the only one.
      std::vector<MatchingDevice> loaders = engine_.PresentLoaders();
      if (loaders.size() >= 2) {
        // OpenLoader may have opened one of them; it is let go so that a search ending in Several
        // holds no loader.
        engine_.ForgetLoader();
        return {Search::Several, {}, std::move(loaders), false};
      }
    }
    if (opened) return {Search::Found, {}, {}, false};
    const bool mayWait = options.wait && waiter != nullptr;
    std::optional<Milliseconds> remaining;
    if (mayWait && options.waitLimit) {
      const Milliseconds waited = services_.TickCount() - start;
      // The comparison keeps the difference from passing below zero: with a limit of 5000, 3200
      // waited leaves 1800, and 5100 waited leaves 0. Without a limit, remaining stays empty.
      remaining = waited >= *options.waitLimit ? 0 : *options.waitLimit - waited;
    }
    // The limit is tested after the look, so a wait that uses up the time is still followed by one
    // more attempt to open the loader.
    const bool lastLook = !mayWait || (remaining && *remaining == 0);
    if (lastLook) {
      if (locked) return {Search::NoAccess, locked, {}, false};
      LoaderSearch absent{Search::Absent, {}, {}, engine_.GamepadPresent()};
      if (!chooseAmongSeveral) absent.candidates = engine_.PresentLoaders();
      return absent;
    }
    if (events_ != nullptr) {
      events_->OnPhase(RunPhase::WaitingForLoader);
      events_->OnWaitingForLoader(locked);
    }
    // Without a limit there is no deadline to end the loop, so a false from the waiter ends the
    // search. With one, the loop goes on until remaining is 0.
    if (!waiter->WaitForChange(remaining) && !options.waitLimit) {
      if (locked) return {Search::NoAccess, locked, {}, false};
      return {Search::Absent, {}, {}, engine_.GamepadPresent()};
    }
  }
}

bool UpdateRun::ReopenLoader() {
  if (engine_.deviceHandle().IsOpen()) engine_.ForgetLoader();
  return engine_.OpenLoader();
}

namespace {

// Tells the devices that a run is under way for as long as it lives.
class RunUnderWay {
 public:
  explicit RunUnderWay(DeviceServices& services) : services_(services) {
    services_.SetRunUnderWay(true);
  }
  ~RunUnderWay() { services_.SetRunUnderWay(false); }
  RunUnderWay(const RunUnderWay&) = delete;
  RunUnderWay& operator=(const RunUnderWay&) = delete;

 private:
  DeviceServices& services_;
};

}  // namespace

RunOutcome UpdateRun::Execute(bool lookAgain) {
  // Also while the run waits on the person (a question, a menu) the loader must not be taken
  // away from it.
  const RunUnderWay underWay(services_);
  outcome_ = {};
  if (lookAgain || !engine_.deviceHandle().IsOpen()) ReopenLoader();
  if (!engine_.deviceHandle().IsOpen()) {
    engine_.EndSession();
    RunOutcome none;
    none.failure = LookupFailure(engine_.GamepadPresent() ? FailureCause::PadNotInUpdateMode
                                                          : FailureCause::NoLoader);
    return End(std::move(none));
  }

  engine_.BeginRun();
  Phase(RunPhase::Connecting);
  if (!engine_.ConnectForUpdate()) {
    RunOutcome failed;
    failed.failure = engine_.lastFailure();
    failed.result = failed.failure.cause == FailureCause::Interrupted ? RunResult::Interrupted
                                                                      : RunResult::Failure;
    engine_.EndSession();
    engine_.FinishRun(false);
    return End(std::move(failed));
  }
  if (events_ != nullptr) events_->OnIdentified(engine_.session());

  Phase(RunPhase::Programming);
  RunOutcome run;
  run.programmed = engine_.ProgramForUpdate();
  run.failure = engine_.lastFailure();
  if (run.programmed) {
    run.result = RunResult::Programmed;
    Phase(RunPhase::StartingFirmware);
    // Without a port, the pads there now are not the one that is to come back.
    if (!engine_.judgedByPort()) engine_.NotePadsBefore();
  } else {
    run.result = run.failure.cause == FailureCause::Interrupted ? RunResult::Interrupted
                                                                : RunResult::Failure;
  }
  // A verified image is started; a failed one too, as the loader would on its own at the next
  // power-up; one stopped on request is not, and the loader stays for the next run.
  engine_.EndSession();
  sessionEndMs_ = services_.TickCount();
  engine_.FinishRun(run.programmed);
  return End(std::move(run));
}

RunOutcome UpdateRun::Identify() {
  outcome_ = {};
  // Unlike Execute, this does not look for a loader itself; one must already be open.
  if (!engine_.deviceHandle().IsOpen()) {
    RunOutcome none;
    none.failure = LookupFailure(FailureCause::NoLoader);
    return End(std::move(none));
  }
  Phase(RunPhase::Connecting);
  RunOutcome identified;
  if (engine_.ConnectForUpdate()) {
    identified.result = RunResult::Success;
    if (events_ != nullptr) events_->OnIdentified(engine_.session());
  } else {
    identified.failure = engine_.lastFailure();
    identified.result = identified.failure.cause == FailureCause::Interrupted
                            ? RunResult::Interrupted
                            : RunResult::Failure;
  }
  // The loader stays in update mode for an update to follow.
  engine_.EndSession(StartApplication::No);
  return End(std::move(identified));
}

BusLook UpdateRun::Look() {
  BusLook look;
  look.port = engine_.updatedPort();
  look.loaderPresent = engine_.UpdatedLoaderPresent();
  if (engine_.judgedByPort() || !padClaim_) {
    look.padBack = engine_.GamepadBack();
  } else {
    look.padBack = padClaim_(engine_.PadsArrived());
  }
  look.timeMs = services_.TickCount();
  if (events_ != nullptr) events_->OnBusLook(look);
  return look;
}

RunOutcome UpdateRun::Judged(const BusLook& look, std::uint32_t settleMs) {
  RunOutcome judged = outcome_;
  judged.judged = true;
  judged.loaderGone = !look.loaderPresent;
  judged.padBack = look.padBack;
  // Only a Programmed run can change its result here. Any other keeps its result and failure and
  // just gains what the look saw.
  if (outcome_.result != RunResult::Programmed) return judged;
  if (judged.loaderGone && judged.padBack) {
    judged.result = RunResult::Success;
    judged.failure = {};
    engine_.RunJudged();
    return judged;
  }
  judged.result = RunResult::Failure;
  judged.failure = {};
  judged.failure.phase = FailurePhase::Judgement;
  // A loader still present decides the cause even if a pad was seen as well.
  judged.failure.cause = judged.loaderGone ? FailureCause::PadNotBack : FailureCause::LoaderStayed;
  judged.failure.bytesWritten = engine_.progress().bytesWritten();
  judged.failure.bytesTotal = engine_.image().size();
  judged.failure.settleMs = settleMs;
  judged.failure.port = engine_.updatedPort();
  return judged;
}

RunOutcome UpdateRun::JudgeNow() {
  ReopenLoader();
  const BusLook look = Look();
  const Milliseconds waited = look.timeMs - sessionEndMs_;
  if (outcome_.result == RunResult::Programmed && !look.loaderPresent && !look.padBack &&
      waited < kPadReturnDeadlineMs) {
    Phase(RunPhase::WaitingForPad);
    RunOutcome waiting = outcome_;
    waiting.loaderGone = true;
    return waiting;
  }
  return End(Judged(look, waited));
}

Milliseconds UpdateRun::PadDeadlineLeft() {
  const Milliseconds waited = services_.TickCount() - sessionEndMs_;
  return waited >= kPadReturnDeadlineMs ? 0 : kPadReturnDeadlineMs - waited;
}

RunOutcome UpdateRun::AwaitJudgement(DeviceWaiter& waiter, Milliseconds settleMs) {
  if (outcome_.result != RunResult::Programmed) return outcome_;
  Phase(RunPhase::WaitingForPad);
  const Milliseconds firstLook = std::min(kJudgementFirstLookMs, settleMs);
  for (;;) {
    const BusLook look = Look();
    const Milliseconds waited = look.timeMs - sessionEndMs_;
    if (!look.loaderPresent && look.padBack) return End(Judged(look, waited));
    if (StopRequested()) {
      RunOutcome stopped = Judged(look, waited);
      stopped.result = RunResult::Interrupted;
      stopped.failure.cause = FailureCause::Interrupted;
      return End(std::move(stopped));
    }
    if (waited >= settleMs) return End(Judged(look, settleMs));
    // A loader still there at the first look has stayed: the pad it would become is not coming.
    if (look.loaderPresent && waited >= firstLook) return End(Judged(look, waited));
    waiter.WaitForChange((look.loaderPresent ? firstLook : settleMs) - waited);
  }
}

void UpdateRun::EndSession() {
  engine_.EndSession();
}

}  // namespace padwright
