#include "app/Unit1.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/WindowPolicy.h"
#include "firmware/FirmwareImage.h"
#include "isp/FailureAdvice.h"

namespace padwright {

// Timer3's design interval is the judgement's first look, which the engine keeps for every front.
static_assert(kTimer3DesignInterval == kJudgementFirstLookMs);

TForm1::TForm1(FormWindow& window, UpdateRun& run, const text::Language& language)
    : window_(window),
      run_(run),
      language_(language),
      memoLines_(SplitLines(run.edition().hexText)) {
  // The controls as the design creates them.
  for (const ControlDesign& c : FormDesign()) {
    visible_.push_back(c.visible);
    window_.SetControlVisible(c.id, c.visible);
  }
  timers_[TimerIndex(TimerId::Timer1)] = {kTimer1DesignInterval, false};
  timers_[TimerIndex(TimerId::Timer3)] = {kTimer3DesignInterval, false};
  window_.SetTimer(TimerId::Timer1, kTimer1DesignInterval, false);
  window_.SetTimer(TimerId::Timer3, kTimer3DesignInterval, false);
  window_.SetProgressPosition(0);

  run_.SetEvents(this);
  run_.SetHooks({{}, [this] { Pump(); }, [this] { KeepPainted(); }});

  Hide(ControlId::ProgressBar1);
  HideBigPictures();
  Hide(ControlId::BitBtn2);
  Hide(ControlId::BitBtn3);
  Hide(ControlId::Image25);

  if (run_.OpenLoader()) {
    // The ready screen; Timer1 stays off with its design interval.
    ShowReadyControls();
  } else {
    // The waiting screen, with its instructions strip already up.
    ShowWaitingControls();
    Show(ControlId::Image20);
  }
  UpdateDefaultButton();
}

TForm1::~TForm1() {
  run_.SetHooks({});
  run_.SetEvents(nullptr);
}

// ---- events from a front --------------------------------------------------------------------

void TForm1::OnTimer(TimerId id) {
  if (closed_ || pausing_) return;  // a tick due in the pause is dropped; none pile up
  if (waitingOnTransfer_) {
    // One tick per timer is kept, as a blocked thread's timer would deliver it afterwards.
    for (const HeldInput& held : heldInputs_)
      if (held.kind == HeldInput::Kind::Timer && held.timer == id) return;
    heldInputs_.push_back({HeldInput::Kind::Timer, id});
    return;
  }
  if (!timer(id).enabled) return;  // a tick that was on its way when the timer stopped
  if (id == TimerId::Timer1) {
    Timer1Timer();
  } else {
    Timer3Timer();
  }
}

void TForm1::OnDeviceChange(const DeviceEvent& event) {
  if (closed_) return;
  if (pausing_) {
    heldEvents_.push_back(event);
    return;
  }
  if (running_) {
    // Also inside a transfer's wait: the link looks at the handle again after each slice.
    if (!HoldDuringRun(event)) {
      // The loader being written has gone, and the run ends with it: its handle is closed, so
      // the transfer under way fails as a removal. Nothing is opened in its place, not even
      // another loader on the desk: a run writes one loader, from its first packet to its last.
      run_.ForgetLoader();
    } else {
      heldEvents_.push_back(event);
    }
    return;
  }
  FormDeviceChange(event);
}

bool TForm1::HoldDuringRun(const DeviceEvent& event) const {
  // The loader's own removal is seen at once: the run cannot go on, and the screen must not say
  // "do not remove" about a pad that has gone. Everything else waits for the run's end, so that
  // no other device's coming or going touches the handle while a transfer is under way.
  if (event.change != DeviceChange::Removed) return true;
  return !SameInterfacePath(event.path, run_.loaderInterface().path);
}

void TForm1::OnClickAt(int x, int y) {
  if (closed_ || pausing_) return;
  if (waitingOnTransfer_) {
    heldInputs_.push_back({HeldInput::Kind::Click, TimerId::Timer1, x, y});
    return;
  }
  // Pictures, strips and the progress bar take no clicks.
  if (const std::optional<ControlId> target = ControlAt(x, y)) Press(*target);
}

void TForm1::OnCloseRequest() {
  if (closed_ || pausing_ || confirmingClose_) return;
  if (waitingOnTransfer_) {
    heldInputs_.push_back({HeldInput::Kind::Close});
    return;
  }
  if (programming_) {
    // Closing now would start a half-written image. The run waits while the window asks.
    confirmingClose_ = true;
    const bool close = window_.ConfirmCloseDuringUpdate(language_(kCloseDuringUpdateQuestion));
    confirmingClose_ = false;
    if (!close || closed_) return;
  }
  Close();
}

void TForm1::OnSessionEnd() {
  if (closed_) return;
  // The handle is closed here, without RunAprom: the run's next exchange fails on it and
  // nothing is sent after that.
  if (running_) run_.EndSessionWithoutStart();
  Close();
}

void TForm1::OnButtonPressed(ControlId button) {
  if (closed_ || pausing_ || confirmingClose_) return;
  if (waitingOnTransfer_) {
    heldInputs_.push_back({HeldInput::Kind::Button, TimerId::Timer1, 0, 0, button});
    return;
  }
  if (defaultButton_ == button) Press(button);
}

void TForm1::OfferAnotherUpdate() {
  if (closed_ || running_ || pausing_ || resultPending_ || !IsVisible(ControlId::BitBtn1)) return;
  Hide(ControlId::BitBtn2);
  Hide(ControlId::BitBtn3);
}

void TForm1::Press(ControlId control) {
  switch (control) {
    case ControlId::BitBtn1:
      BitBtn1Click();
      break;
    case ControlId::BitBtn2:
      BitBtn2Click();
      break;
    case ControlId::BitBtn3:
      BitBtn3Click();
      break;
    default:
      break;
  }
}

std::optional<ControlId> TForm1::ControlAt(int x, int y) const {
  const std::span<const ControlDesign> design = FormDesign();
  for (std::size_t i = design.size(); i-- > 0;) {
    if (visible_[i] && design[i].bounds.Contains(x, y)) return design[i].id;
  }
  return std::nullopt;
}

void TForm1::KeepPainted() {
  if (waitingOnTransfer_) return;
  waitingOnTransfer_ = true;
  window_.KeepPainted();
  waitingOnTransfer_ = false;
}

void TForm1::Pump() {
  DeliverHeld();
  window_.ProcessMessages();
}

void TForm1::DeliverHeld() {
  std::vector<HeldInput> inputs = std::exchange(heldInputs_, {});
  for (const HeldInput& held : inputs) {
    switch (held.kind) {
      case HeldInput::Kind::Timer:
        OnTimer(held.timer);
        break;
      case HeldInput::Kind::Click:
        OnClickAt(held.x, held.y);
        break;
      case HeldInput::Kind::Button:
        OnButtonPressed(held.button);
        break;
      case HeldInput::Kind::Close:
        OnCloseRequest();
        break;
    }
  }
  if (running_ || pausing_) return;  // device changes wait for the run's or the pause's end
  std::vector<DeviceEvent> events = std::exchange(heldEvents_, {});
  for (const DeviceEvent& event : events) OnDeviceChange(event);
}

// ---- handlers -------------------------------------------------------------------------------

void TForm1::Timer1Timer() {
  HideBigPictures();
  const std::string name = "Image" + std::to_string(animation_.base + animation_.frameIndex);
  if (const ControlDesign* picture = FindComponent(name)) Show(picture->id);
  ++animation_.frameIndex;
  if (animation_.frameIndex >= animation_.frameCount) animation_.frameIndex = 0;
  HideStrips();
  if (animation_.base == kWaitingAnimationBase) Show(ControlId::Image20);
  if (animation_.base == kUpdatingAnimationBase) Show(ControlId::Image22);
}

void TForm1::Timer3Timer() {
  if (run_.loaderHandle().IsNonZero() || waitingForPad_) {
    // The loader is looked up again (and kept open when it stayed); the updated loader must
    // have gone from its port and the pad be back there.
    const RunOutcome judged = run_.JudgeNow();
    if (judged.result == RunResult::Programmed) {
      // The loader has gone and the pad is not back yet: a pad the system installs anew takes
      // longer. The updating screen stays up, saying so; an arrival looks again at once, and the
      // timer looks for the last time at the deadline.
      waitingForPad_ = true;
      SetHint(language_(kWaitingForPadLine));
      SetTimerInterval(TimerId::Timer3, std::max<Milliseconds>(run_.PadDeadlineLeft(), 1));
      return;
    }
    waitingForPad_ = false;
    resultPending_ = false;
    ShowJudgement(judged);
  }
  Hide(ControlId::ProgressBar1);
  window_.RepaintNow();
  pausing_ = true;
  window_.ResultPause(kResultPauseMs);
  pausing_ = false;
  SetTimerEnabled(TimerId::Timer3, false);
  SetTimerInterval(TimerId::Timer3, kTimer3DesignInterval);
  DeliverHeld();
}

void TForm1::ShowJudgement(const RunOutcome& judged) {
  const bool success = judged.succeeded() && updateSucceeded_;
  if (success) {
    failureText_.clear();
    retryHelps_ = true;
  } else {
    failureText_ = AdviceLine(judged.failure, language_);
    if (failureText_.empty()) failureText_ = language_(kUpdateDidNotComplete);
    retryHelps_ = AdviceFor(judged.failure).retryHelps;
  }
  ShowResultScreen(success);
}

void TForm1::BitBtn1Click() {
  // A press while a run is in progress (the ready screen can come up mid-run) is ignored: the
  // run goes on and decides the result alone.
  if (running_) return;
  running_ = true;

  resultPending_ = false;

  // The loader is looked up again; the run's events draw the screens as it goes (OnPhase): the
  // updating strip and the bar only once there is a loader to update.
  const RunOutcome outcome = run_.Execute(true);
  const bool noLoader = outcome.failure.phase == FailurePhase::Lookup;
  updateSucceeded_ = outcome.programmed;
  programming_ = false;
  resultPending_ = true;
  if (noLoader) {
    // Nothing runs, and the screen does not pretend it does; the judgement tells why. One still
    // pending from an earlier press keeps its time.
    SetTimerEnabled(TimerId::Timer3, true);
  } else {
    // The loader went during the run: nothing says "do not remove" about a pad that has gone.
    if (outcome.failure.cause == FailureCause::NoDevice &&
        animation_.base != kWaitingAnimationBase) {
      ShowWaitingScreen();
    }
    if (outcome.failure.phase >= FailurePhase::ProgramSync || outcome.programmed) {
      window_.RepaintNow();
    }
    if (outcome.failure.cause == FailureCause::NoDevice) {
      SetTimerInterval(TimerId::Timer3, kPulledJudgementInterval);
    }
    SetTimerEnabled(TimerId::Timer3, true);
  }
  running_ = false;
  if (closeAfterRun_) {
    window_.CloseWindow();
    return;
  }
  DeliverHeld();
  // A failure that updating again cannot mend is shown at once: the judgement would only wait
  // to say the same.
  if (outcome.final() && !closed_ && timer(TimerId::Timer3).enabled) Timer3Timer();
}

void TForm1::OnPhase(RunPhase phase) {
  switch (phase) {
    case RunPhase::Connecting:
      HideStrips();
      Show(ControlId::Image22);
      Show(ControlId::ProgressBar1);
      // A real run gets its own judgement, five seconds after its own end: one still pending
      // from an earlier press that found no loader must not fall into this run.
      SetTimerEnabled(TimerId::Timer3, false);
      Hide(ControlId::BitBtn1);
      animation_ = {kUpdatingAnimationBase, kAnimationFrames, 0};
      SetTimerEnabled(TimerId::Timer1, true);
      break;
    case RunPhase::Programming:
      programming_ = true;
      break;
    case RunPhase::StartingFirmware:
    case RunPhase::Ended:
      programming_ = false;
      break;
    case RunPhase::WaitingForLoader:
    case RunPhase::WaitingForPad:
      break;
  }
}

void TForm1::OnProgress(const RunProgress& progress) {
  window_.LimitProgressShown(progress.barShown());
  SetProgress(progress.barPosition());
}

void TForm1::BitBtn2Click() {
  run_.EndSession();
  Close();
}

void TForm1::BitBtn3Click() {
  run_.EndSession();
  Close();
}

void TForm1::FormClose() {
  run_.EndSession();
  run_.ForgetLoader();
}

void TForm1::FormDeviceChange(const DeviceEvent& event) {
  if (waitingForPad_) {
    // The judgement waits for the pad: whatever arrives may be it, and nothing else changes the
    // updating screen meanwhile.
    if (event.change == DeviceChange::Arrived && event.deviceClass == DeviceClass::HidInterface) {
      Timer3Timer();
    }
    return;
  }
  const DeviceHandle& handle = run_.loaderHandle();
  if (event.change == DeviceChange::Arrived) {
    if (event.deviceClass != DeviceClass::HidInterface || handle.IsNonZero()) return;
    if (run_.OpenLoader()) {
      ShowReadyScreen();
    } else {
      ShowWaitingScreen();
    }
  } else if (event.change == DeviceChange::Removed) {
    if (handle.IsNonZero() && !resultPending_) {
      // Another interface's removal leaves the loader as it is; only its own counts.
      if (handle.IsOpen() && !event.path.empty() &&
          !SameInterfacePath(event.path, run_.loaderInterface().path)) {
        return;
      }
      if (run_.ReopenLoader()) {
        ShowReadyScreen();
      } else {
        ShowWaitingScreen();
      }
    } else if (!resultPending_) {
      if (run_.GamepadPresent()) return;
      if (run_.LoaderPresent()) return;
      ShowWaitingScreen();
    }
  }
}

// ---- screen routines ------------------------------------------------------------------------

void TForm1::HideBigPictures() {
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind == ControlKind::Picture) Hide(c.id);
  }
}

void TForm1::HideStrips() {
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind == ControlKind::Strip) Hide(c.id);
  }
}

void TForm1::ShowWaitingScreen() {
  HideBigPictures();
  ShowWaitingControls();
}

void TForm1::ShowReadyScreen() {
  if (timer(TimerId::Timer1).enabled) SetTimerEnabled(TimerId::Timer1, false);
  HideBigPictures();
  ShowReadyControls();
}

void TForm1::ShowWaitingControls() {
  Show(ControlId::Image12);
  animation_ = {kWaitingAnimationBase, kAnimationFrames, 0};
  SetTimerInterval(TimerId::Timer1, kWaitingAnimationInterval);
  SetTimerEnabled(TimerId::Timer1, true);
  Hide(ControlId::BitBtn1);
  HideStrips();
  // The last look for the loader found one it cannot open: say so, and how to fix it. Or the pad
  // is there running its firmware: say how to bring it up in update mode.
  const std::optional<InaccessibleDevice>& locked = run_.inaccessibleLoader();
  if (locked) {
    std::optional<std::string> own = window_.NoAccessText(*locked);
    SetHint(own ? std::move(*own) : NoAccessHint(*locked, window_.hostSystem(), language_));
  } else {
    SetHint(run_.GamepadPresent() ? PluggedInNormallyHint(language_) : std::string());
  }
}

void TForm1::ShowReadyControls() {
  SetHint({});
  Show(ControlId::Image13);
  Show(ControlId::BitBtn1);
  HideStrips();
  Show(ControlId::Image21);
}

void TForm1::ShowResultScreen(bool success) {
  SetHint({});
  SetTimerEnabled(TimerId::Timer1, false);
  HideBigPictures();
  Show(success ? ControlId::Image17 : ControlId::Image18);
  Show(success ? ControlId::BitBtn2 : ControlId::BitBtn3);
  HideStrips();
  // The headline: "Try to restart the process." only where that can help.
  Show(success ? ControlId::Image23 : retryHelps_ ? ControlId::Image24 : ControlId::Image25);
}

void TForm1::ShowReason() {
  // The reason belongs to the failure screen: it shows while either failure strip does.
  const bool failureStrip = IsVisible(ControlId::Image24) || IsVisible(ControlId::Image25);
  std::string shown = failureStrip ? failureText_ : std::string();
  if (shown == reasonShown_) return;
  reasonShown_ = std::move(shown);
  window_.SetFailureText(reasonShown_);
}

void TForm1::SetHint(std::string text) {
  if (text == hintText_) return;
  hintText_ = std::move(text);
  window_.SetHintText(hintText_);
}

// ---- state ----------------------------------------------------------------------------------

bool TForm1::IsVisible(ControlId id) const {
  return visible_[DesignIndex(id)];
}

const TimerState& TForm1::timer(TimerId id) const {
  return timers_[TimerIndex(id)];
}

std::string_view TForm1::caption() const {
  return run_.edition().caption;
}

void TForm1::SetVisible(ControlId id, bool visible) {
  visible_[DesignIndex(id)] = visible;
  window_.SetControlVisible(id, visible);
  if (DesignOf(id).kind == ControlKind::Button) UpdateDefaultButton();
  if (id == ControlId::Image24 || id == ControlId::Image25) ShowReason();
}

void TForm1::SetTimerInterval(TimerId id, Milliseconds interval) {
  TimerState& t = timers_[TimerIndex(id)];
  if (t.interval == interval) return;
  t.interval = interval;
  window_.SetTimer(id, t.interval, t.enabled);
}

void TForm1::SetTimerEnabled(TimerId id, bool enabled) {
  TimerState& t = timers_[TimerIndex(id)];
  if (t.enabled == enabled) return;
  t.enabled = enabled;
  window_.SetTimer(id, t.interval, t.enabled);
}

void TForm1::SetProgress(int position) {
  progress_ = position;
  window_.SetProgressPosition(position);
}

void TForm1::Close() {
  FormClose();
  closed_ = true;
  // Closed from inside a run (its pump): the window stays until the run has stopped.
  if (running_) {
    closeAfterRun_ = true;
  } else {
    window_.CloseWindow();
  }
}

void TForm1::UpdateDefaultButton() {
  // Later buttons lie on top of earlier ones at the shared place.
  std::optional<ControlId> top;
  for (ControlId button : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
    if (IsVisible(button)) top = button;
  }
  if (top == defaultButton_) return;
  defaultButton_ = top;
  window_.SetDefaultButton(top);
}

FormEvents WizardEvents(TForm1& form) {
  FormEvents events;
  events.timer = [&form](TimerId timer) { form.OnTimer(timer); };
  events.deviceChange = [&form](const DeviceEvent& event) { form.OnDeviceChange(event); };
  events.click = [&form](int x, int y) { form.OnClickAt(x, y); };
  events.buttonPressed = [&form](ControlId button) { form.OnButtonPressed(button); };
  events.closeRequest = [&form] { form.OnCloseRequest(); };
  events.sessionEnd = [&form] { form.OnSessionEnd(); };
  events.writingPad = [&form] { return form.programming(); };
  return events;
}

}  // namespace padwright
