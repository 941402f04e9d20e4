#include "app/Unit1.h"

#include <string>
#include <utility>

#include "firmware/FirmwareImage.h"

namespace padwright {

TForm1::TForm1(FormWindow& window, UpdateEngine& engine)
    : window_(window), engine_(engine), memoLines_(SplitLines(engine.edition().hexText)) {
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

  engine_.SetHexLines(memoLines_);
  engine_.SetHooks({[this](int position) { SetProgress(position); },
                    [this] { window_.ProcessMessages(); }, [this] { window_.KeepPainted(); }});

  Hide(ControlId::ProgressBar1);
  HideBigPictures();
  Hide(ControlId::BitBtn2);
  Hide(ControlId::BitBtn3);

  const DeviceHandle& handle = engine_.deviceHandle();
  engine_.OpenLoader();
  if (handle.IsOpen()) {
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
  engine_.SetHooks({});
}

// ---- events from a front --------------------------------------------------------------------

void TForm1::OnTimer(TimerId id) {
  if (closed_ || pausing_) return;  // a tick due in the pause is dropped; none pile up
  if (!timer(id).enabled) return;   // a tick that was on its way when the timer stopped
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
  FormDeviceChange(event);
}

void TForm1::OnClickAt(int x, int y) {
  if (closed_ || pausing_) return;
  // Pictures, strips and the progress bar take no clicks.
  if (const std::optional<ControlId> target = ControlAt(x, y)) Press(*target);
}

void TForm1::OnCloseRequest() {
  if (closed_ || pausing_ || confirmingClose_) return;
  if (programming_) {
    // Closing now would start a half-written image. The run waits while the window asks.
    confirmingClose_ = true;
    const bool close = window_.ConfirmCloseDuringUpdate();
    confirmingClose_ = false;
    if (!close || closed_) return;
  }
  Close();
}

void TForm1::OnButtonPressed(ControlId button) {
  if (closed_ || pausing_ || confirmingClose_) return;
  if (defaultButton_ == button) Press(button);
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
  const DeviceHandle& handle = engine_.deviceHandle();
  if (handle.IsNonZero()) {
    resultPending_ = false;
    ReopenLoader();
    bool success = false;
    // The loader that was updated, on its port: one plugged in elsewhere does not count, and
    // only a pad back on that port does.
    const bool loaderStayed =
        engine_.judgedByPort() ? engine_.UpdatedLoaderPresent() : handle.IsOpen();
    if (!loaderStayed) {
      // The loader has gone; the pad must be back under its own identity.
      const bool padBack = engine_.GamepadBack();
      success = padBack && updateSucceeded_;
    }
    failureText_ = success ? std::string() : FailureReason(loaderStayed);
    window_.SetFailureText(failureText_);
    ShowResultScreen(success);
  }
  Hide(ControlId::ProgressBar1);
  window_.RepaintNow();
  pausing_ = true;
  window_.ResultPause(kResultPauseMs);
  pausing_ = false;
  SetTimerEnabled(TimerId::Timer3, false);

  std::vector<DeviceEvent> held = std::exchange(heldEvents_, {});
  for (const DeviceEvent& event : held) OnDeviceChange(event);
}

void TForm1::BitBtn1Click() {
  // A press while a run is in progress (the ready screen can come up mid-run) is ignored: the
  // run goes on and decides the result alone.
  if (running_) return;
  running_ = true;

  resultPending_ = false;
  HideStrips();
  Show(ControlId::Image22);
  Show(ControlId::ProgressBar1);

  const DeviceHandle& handle = engine_.deviceHandle();
  ReopenLoader();
  if (!handle.IsOpen()) {
    // A judgement still pending from an earlier press keeps its time.
    updateSucceeded_ = false;
    outcome_ = RunOutcome::NoLoader;
    resultPending_ = true;
    engine_.EndSession();
    SetTimerEnabled(TimerId::Timer3, true);
    Hide(ControlId::ProgressBar1);
    running_ = false;
    return;
  }

  // A real run gets its own judgement, five seconds after its own end: one still pending from
  // an earlier press that found no loader must not fall into this run.
  SetTimerEnabled(TimerId::Timer3, false);

  engine_.SetPosition(1);
  Hide(ControlId::BitBtn1);

  animation_ = {kUpdatingAnimationBase, kAnimationFrames, 0};
  SetTimerEnabled(TimerId::Timer1, true);

  if (engine_.ConnectForUpdate()) {
    engine_.SetPosition(15);
    programming_ = true;
    updateSucceeded_ = engine_.ProgramForUpdate();
    programming_ = false;
    resultPending_ = true;
    engine_.EndSession();
    engine_.SetPosition(engine_.position() + 1);
    window_.RepaintNow();
  } else {
    updateSucceeded_ = false;
    resultPending_ = true;
    engine_.EndSession();
    engine_.SetPosition(engine_.position() + 1);
  }
  outcome_ = updateSucceeded_ ? RunOutcome::Succeeded : RunOutcome::Failed;
  runFailure_ = engine_.lastFailure();
  SetTimerEnabled(TimerId::Timer3, true);
  running_ = false;
  if (closeAfterRun_) window_.CloseWindow();
}

void TForm1::BitBtn2Click() {
  engine_.EndSession();
  Close();
}

void TForm1::BitBtn3Click() {
  engine_.EndSession();
  Close();
}

void TForm1::FormClose() {
  engine_.EndSession();
  engine_.ForgetLoader();
}

void TForm1::FormDeviceChange(const DeviceEvent& event) {
  const DeviceHandle& handle = engine_.deviceHandle();
  if (event.code == kDeviceArrival) {
    if (event.deviceType != kDevTypDeviceInterface || handle.IsNonZero()) return;
    engine_.OpenLoader();
    if (handle.IsOpen()) {
      ShowReadyScreen();
    } else {
      ShowWaitingScreen();
    }
  } else if (event.code == kDeviceRemoveComplete) {
    if (handle.IsNonZero() && !resultPending_) {
      ReopenLoader();
      if (handle.IsOpen()) {
        ShowReadyScreen();
      } else {
        ShowWaitingScreen();
      }
    } else if (!resultPending_) {
      if (engine_.GamepadPresent()) return;
      if (engine_.LoaderPresent()) return;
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
  // The last look for the loader found one it cannot open: say so, and how to fix it.
  const std::optional<InaccessibleDevice>& locked = engine_.inaccessibleLoader();
  // One short line: it has to fit under the strip.
  SetHint(locked ? "The pad is there but cannot be opened (" + locked->where.path + ": " +
                       locked->error.text + "): install 70-padwright.rules, then replug it."
                 : std::string());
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
  Show(success ? ControlId::Image23 : ControlId::Image24);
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
  return engine_.edition().caption;
}

void TForm1::SetVisible(ControlId id, bool visible) {
  visible_[DesignIndex(id)] = visible;
  window_.SetControlVisible(id, visible);
  if (DesignOf(id).kind == ControlKind::Button) UpdateDefaultButton();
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

std::string TForm1::FailureReason(bool loaderStayed) const {
  switch (outcome_) {
    case RunOutcome::NoLoader:
      return "No pad in update mode was found when Update was pressed.";
    case RunOutcome::Failed: {
      std::string reason = UserMessage(runFailure_);
      if (!reason.empty()) return reason;
      return "The update did not complete.";
    }
    case RunOutcome::Succeeded:
      if (loaderStayed) return "The pad stayed in update mode after the update.";
      return "The pad did not restart with the new firmware.";
    case RunOutcome::None:
      break;
  }
  return "The update did not complete.";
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

// Closes the loader handle if it is a real one and looks for the loader again; a found loader
// stays open.
void TForm1::ReopenLoader() {
  const DeviceHandle& handle = engine_.deviceHandle();
  if (handle.IsOpen()) engine_.ForgetLoader();
  engine_.OpenLoader();
}

}  // namespace padwright
