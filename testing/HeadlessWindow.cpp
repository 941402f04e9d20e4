/*
 * Stands in for a real window: it runs the form against a simulated pad and the pad's clock, and
 * records what would have been seen. RunUntil alternates between ProcessMessages, which handles
 * what is due now, and moving the clock to the next timer or pad action. Handlers in events_ reach
 * the form, which answers through the window calls that change visible_, progress_ and the timers.
 * Paint turns those changes into a log of screens. Open must come first for a form to exist, and
 * after CloseWindow nothing more is dispatched or painted.
 */
#include "testing/HeadlessWindow.h"

#include <algorithm>
#include <utility>

namespace padwright {

namespace {

// Widened before the multiplication, so that a large count of milliseconds does not overflow a
// narrower type.
std::uint64_t ToUs(Milliseconds ms) {
  return std::uint64_t{ms} * 1000;
}

// The pad's clock moves in whole milliseconds: the first millisecond at or after `us`.
Milliseconds CeilMs(std::uint64_t us) {
  // 1000 gives 1 and 1001 gives 2. Rounding down would stop the clock just before the moment asked
  // for.
  return static_cast<Milliseconds>((us + 999) / 1000);
}

}  // namespace

std::string ScreenShot::Describe() const {
  std::string text;
  for (ControlId id : visible) {
    if (!text.empty()) text += ' ';
    text += DesignOf(id).name;
  }
  return text;
}

// visible_ follows the order of FormDesign(), and DesignIndex is used to look controls up in it.
HeadlessWindow::HeadlessWindow(sim::SimulatedBus& pad) : pad_(pad) {
  for (const ControlDesign& c : FormDesign()) visible_.push_back(c.visible);
}

HeadlessWindow::~HeadlessWindow() = default;

TForm1& HeadlessWindow::Open(UpdateRun& run, FormWindow* drawOn) {
  // Registered before the form is built, so notifications are already being received during its
  // construction. The handlers are bound afterwards, as they need the finished form.
  notifications_ = pad_.RegisterForNotifications();
  form_ = std::make_unique<TForm1>(drawOn != nullptr ? *drawOn : *this, run);
  events_ = WizardEvents(*form_);
  Paint();
  return *form_;
}

// ---- the window port ------------------------------------------------------------------------

void HeadlessWindow::SetControlVisible(ControlId id, bool visible) {
  const std::size_t i = DesignIndex(id);
  // Setting the state a control already has leaves no entry in the log.
  if (visible_[i] == visible) return;
  visible_[i] = visible;
  visibilityLog_.push_back({NowUs(), id, visible});
}

void HeadlessWindow::SetProgressPosition(int position) {
  // The bar holds the clamped value while the log keeps the one asked for: -5 is logged as -5 and
  // shown as 0.
  progress_ = std::clamp(position, 0, kProgressMaximum);
  progressLog_.push_back({NowUs(), position, progressShown()});
}

void HeadlessWindow::SetTimer(TimerId id, Milliseconds interval, bool enabled) {
  HeadlessTimer& t = TimerOf(id);
  t.interval = interval;
  t.enabled = enabled;
  // Enabling a running timer again restarts its wait from now. An interval of 0 counts as 1 ms.
  if (enabled) t.dueUs = NowUs() + ToUs(std::max<Milliseconds>(interval, 1));
}

void HeadlessWindow::ProcessMessages() {
  // During ResultPause nothing is dispatched, so input stays queued until the pause discards it.
  if (closed_ || pausing_) return;
  for (;;) {
    // Painting before each dispatch records the screens in between, not just the last. Closing is
    // checked again after the triggers, because one of them may close the window.
    Paint();
    RunTriggers();
    if (closed_ || !DispatchOne()) break;
  }
  Paint();
}

void HeadlessWindow::KeepPainted() {
  keptPaintedUs_.push_back(pad_.NowUs());
  if (handOnWhileWaiting_) ProcessMessages();
}

void HeadlessWindow::RepaintNow() {
  ++repaints_;
  Paint();
}

void HeadlessWindow::ResultPause(Milliseconds ms) {
  Paint();
  PauseRecord record{NowUs(), ms, 0};
  pausing_ = true;
  // The pause ends on a whole millisecond: from 1500 us, 2 ms lead to 3500 us and the clock goes
  // to 4 ms.
  pad_.AdvanceTo(CeilMs(record.startUs + ToUs(ms)));
  pausing_ = false;
  // Counts the whole queue, including input that was waiting before the pause began. Timers are
  // left alone and may be due afterwards.
  record.droppedInputs = inputs_.size();
  inputs_.clear();
  pauses_.push_back(record);
  Paint();
}

void HeadlessWindow::CloseWindow() {
  if (closed_) return;
  // The last screen has to be recorded before closed_ is set, since Paint does nothing after that.
  Paint();
  closed_ = true;
  closedAtUs_ = NowUs();
  notifications_.reset();
  deviceEvents_.clear();
  inputs_.clear();
}

// ---- input ----------------------------------------------------------------------------------

void HeadlessWindow::Click(int x, int y) {
  // Input is only queued here; DispatchOne delivers it later, one item at a time.
  inputs_.push_back({Input::Kind::Click, x, y});
}

void HeadlessWindow::Click(ControlId id) {
  const Rect& r = DesignOf(id).bounds;
  Click(r.left + r.width / 2, r.top + r.height / 2);
}

void HeadlessWindow::RequestClose() {
  inputs_.push_back({Input::Kind::Close, 0, 0});
}

void HeadlessWindow::PressKey(Key key) {
  inputs_.push_back({Input::Kind::Key, 0, 0, key});
}

bool HeadlessWindow::ConfirmCloseDuringUpdate(std::string_view question) {
  ++closeQuestions_;
  lastCloseQuestion_ = question;
  // Runs before the answer is read, so the callback can still change it.
  if (whileAsked_) whileAsked_();
  return closeAnswer_;
}

void HeadlessWindow::When(std::function<bool()> condition, std::function<void()> action) {
  triggers_.push_back({std::move(condition), std::move(action)});
}

void HeadlessWindow::RunTriggers() {
  for (std::size_t i = 0; i < triggers_.size();) {
    if (!triggers_[i].condition()) {
      ++i;
      continue;
    }
    // The trigger is taken out before its action runs: it fires once, even if the action processes
    // messages itself, and the action may add triggers. Index i then names the next one.
    std::function<void()> action = std::move(triggers_[i].action);
    triggers_.erase(triggers_.begin() + static_cast<std::ptrdiff_t>(i));
    action();
  }
}

// Handles at most one item, in the order device change, input, timer, and returns false when
// nothing was due. Items leave their queue before their handler runs, as a handler may process
// messages again.
bool HeadlessWindow::DispatchOne() {
  // Device changes first, as a window receives them ahead of its posted messages.
  if (notifications_ != nullptr) {
    for (DeviceEvent& e : notifications_->TakePending()) deviceEvents_.push_back(std::move(e));
  }
  // With no form and no click or timer handler, events and input stay queued.
  const bool listening = form_ != nullptr || events_.click || events_.timer;
  if (listening && !deviceEvents_.empty()) {
    const DeviceEvent event = std::move(deviceEvents_.front());
    deviceEvents_.pop_front();
    if (events_.deviceChange) events_.deviceChange(event);
    return true;
  }

  if (listening && !inputs_.empty()) {
    const Input input = inputs_.front();
    inputs_.pop_front();
    switch (input.kind) {
      case Input::Kind::Click:
        if (events_.click) events_.click(input.x, input.y);
        break;
      case Input::Kind::Close:
        if (events_.closeRequest) events_.closeRequest();
        break;
      case Input::Kind::Key:
        // Any key except Escape presses the default button, if there is one.
        if (input.key != Key::Escape && defaultButton_ && events_.buttonPressed) {
          events_.buttonPressed(*defaultButton_);
        }
        break;
    }
    return true;
  }

  // The timer that has been due longest, one tick; its next tick keeps its phase.
  const std::uint64_t now = NowUs();
  HeadlessTimer* due = nullptr;
  TimerId dueId = TimerId::Timer1;
  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    HeadlessTimer& t = TimerOf(id);
    // The strict comparison gives a tie to Timer1.
    if (t.enabled && t.dueUs <= now && (due == nullptr || t.dueUs < due->dueUs)) {
      due = &t;
      dueId = id;
    }
  }
  if (due == nullptr) return false;
  const std::uint64_t period = ToUs(std::max<Milliseconds>(due->interval, 1));
  // Missed ticks are merged into one. Due at 10000 with a period of 5000 and now 22000: 12000 /
  // 5000 + 1 = 3 periods, so the next is due at 25000. This is set before the handler runs, so a
  // SetTimer call in it has the last word.
  due->dueUs += period * ((now - due->dueUs) / period + 1);
  tickLog_.push_back({now, dueId});
  if (events_.timer) events_.timer(dueId);
  return true;
}

// ---- the driver -----------------------------------------------------------------------------

std::uint64_t HeadlessWindow::NextDueUs(std::uint64_t limitUs) const {
  std::uint64_t next = limitUs;
  for (const HeadlessTimer& t : timers_)
    if (t.enabled) next = std::min(next, t.dueUs);
  if (const std::optional<Milliseconds> action = pad_.NextActionTime())
    next = std::min(next, ToUs(*action));
  return next;
}

bool HeadlessWindow::RunUntil(const std::function<bool()>& done, Milliseconds limitMs) {
  const std::uint64_t endUs = NowUs() + ToUs(limitMs);
  for (;;) {
    ProcessMessages();
    // Asked before closed_, so a condition met by the closing itself still counts as success.
    if (done()) return true;
    if (closed_) return false;
    // Adding 1 us and rounding up moves the clock to the next millisecond at least: 5000 us
    // becomes 6 ms.
    const std::uint64_t now = NowUs();
    if (now >= endUs) return false;
    // Everything due by now has been handled, so the clock always moves on.
    pad_.AdvanceTo(CeilMs(std::max(NextDueUs(endUs), now + 1)));
  }
}

void HeadlessWindow::RunFor(Milliseconds ms) {
  // The condition never holds, so only the time limit or a closed window ends the run.
  RunUntil([] { return false; }, ms);
}

// ---- what the window shows ------------------------------------------------------------------

bool HeadlessWindow::IsVisible(ControlId id) const {
  return visible_[DesignIndex(id)];
}

std::string HeadlessWindow::Screen() const {
  ScreenShot shot;
  const std::span<const ControlDesign> design = FormDesign();
  for (std::size_t i = 0; i < design.size(); ++i)
    if (visible_[i]) shot.visible.push_back(design[i].id);
  return shot.Describe();
}

const HeadlessTimer& HeadlessWindow::timer(TimerId id) const {
  return timers_[TimerIndex(id)];
}

HeadlessTimer& HeadlessWindow::TimerOf(TimerId id) {
  return timers_[TimerIndex(id)];
}

void HeadlessWindow::Paint() {
  if (closed_) return;
  ScreenShot shot;
  shot.timeUs = NowUs();
  shot.progress = progress_;
  const std::span<const ControlDesign> design = FormDesign();
  for (std::size_t i = 0; i < design.size(); ++i)
    if (visible_[i]) shot.visible.push_back(design[i].id);
  // Only the set of visible controls is compared. A change of progress alone adds no screen, and a
  // recorded one keeps the progress it had when it first appeared.
  if (!screenLog_.empty() && screenLog_.back().visible == shot.visible) return;
  screenLog_.push_back(std::move(shot));
}

}  // namespace padwright
