// A window without a display, on the simulated pad's virtual clock: the front the wizard's tests
// drive.
//
// The window is the front too: Open registers for the pad's device notifications and then
// creates the form, so the window delivers every event to it and owns both.
//
// Timers fire at their virtual times like a Win32 timer: when a timer is due it posts one tick,
// however many intervals have passed, and its next tick keeps the timer's phase. Device
// notifications of the window's registration, queued clicks and close requests are delivered only
// when messages are processed, in the order a Win32 queue hands them out: device changes first,
// then input, then timer ticks. ProcessMessages handles what is due now and never advances time;
// the driver (RunFor, RunUntil) moves the clock to the next thing that is due — a timer, or an
// action scheduled on the pad — and processes it, so whole stories run in milliseconds and always
// the same way.
//
// Everything the user could have seen is logged: every progress position, every change of a
// control's visibility, and the visible set each time the window was painted (the screen log).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "app/Unit1.h"
#include "isp/UpdateRun.h"
#include "sim/SimulatedBus.h"

namespace padwright {

// What the window showed when it was painted.
struct ScreenShot {
  std::uint64_t timeUs = 0;
  std::vector<ControlId> visible;  // in stacking order, lowest first
  int progress = 0;
  // The names of the visible controls, lowest first: "Image13 Image21 BitBtn1".
  std::string Describe() const;
};

struct ProgressStep {
  std::uint64_t timeUs = 0;
  int position = 0;
  int shown = 0;  // where the drawn bar stood
};

struct VisibilityChange {
  std::uint64_t timeUs = 0;
  ControlId id{};
  bool visible = false;
};

struct TimerTick {
  std::uint64_t timeUs = 0;
  TimerId timer{};
};

struct PauseRecord {
  std::uint64_t startUs = 0;
  Milliseconds ms = 0;
  std::size_t droppedInputs = 0;  // clicks and close requests that came meanwhile
};

struct HeadlessTimer {
  Milliseconds interval = 0;
  bool enabled = false;
  std::uint64_t dueUs = 0;  // the next tick, while enabled
};

class HeadlessWindow final : public FormWindow {
 public:
  explicit HeadlessWindow(sim::SimulatedBus& pad);
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  ~HeadlessWindow() override;

  // Registers for the pad's device notifications, then creates the form on `drawOn` (this window
  // unless another FormWindow wraps it) and delivers this window's events to it. Once only.
  TForm1& Open(UpdateRun& run, FormWindow* drawOn = nullptr);
  // Destroys the form, as the program's end does.
  void DestroyForm() {
    form_.reset();
    events_ = {};
  }
  // Without a form: where the window's events go (a test of the window alone).
  void SetEvents(FormEvents events) { events_ = std::move(events); }
  // The device-notification registration; nullptr before Open and once the window has closed.
  const DeviceNotifications* notifications() const { return notifications_.get(); }

  // ---- the window port ----------------------------------------------------------------------
  void SetControlVisible(ControlId id, bool visible) override;
  void SetProgressPosition(int position) override;
  void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override;
  void ProcessMessages() override;
  void RepaintNow() override;
  // Moves the clock on by `ms` (the pad's scheduled actions run, their notifications wait),
  // painting only; clicks and close requests that came meanwhile are dropped.
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;
  void SetDefaultButton(std::optional<ControlId> button) override { defaultButton_ = button; }
  void LimitProgressShown(int position) override { shownLimit_ = position; }
  // The wizard's words are those of the Linux window.
  HostSystem hostSystem() const override { return HostSystem::Linux; }
  void SetFailureText(std::string_view text) override { failureText_ = text; }
  void SetHintText(std::string_view text) override { hintText_ = text; }
  // Answers with what SetCloseAnswer set (No unless told otherwise), counts the questions and
  // keeps the last one.
  bool ConfirmCloseDuringUpdate(std::string_view question) override;
  // Records the virtual time of the call; handles nothing, unless SetHandOnWhileWaiting(true).
  void KeepPainted() override;
  // Whether KeepPainted hands on what has come meanwhile (device changes first, then input and
  // ticks), as a window whose wait pumps its messages does; the form holds what it must. Off by
  // default: the events wait for the engine's next pump.
  void SetHandOnWhileWaiting(bool handOn) { handOnWhileWaiting_ = handOn; }

  // ---- input, queued now and handled when messages are processed ----------------------------
  void Click(int x, int y);
  void Click(ControlId id);  // at the centre of the control's bounds, whatever lies on top
  void RequestClose();
  // Return pressed: the default button, as the window's keyboard handling presses it.
  void PressReturn() { PressKey(Key::Return); }
  enum class Key { Return, Space, Escape };
  // Return and Space press the default button; other keys do nothing.
  void PressKey(Key key);
  // The answer the next questions before closing get, and what runs while one is asked.
  void SetCloseAnswer(bool close, std::function<void()> whileAsked = {}) {
    closeAnswer_ = close;
    whileAsked_ = std::move(whileAsked);
  }
  // A one-shot trigger: `action` runs at the first processing point where `condition` holds
  // (the stories' "when the bar reaches 200, pull the pad").
  void When(std::function<bool()> condition, std::function<void()> action);

  // ---- the driver ---------------------------------------------------------------------------
  // Processes what is due, then moves virtual time from one due thing to the next until `done`
  // holds (true) or `limitMs` have passed or the window has closed (false).
  bool RunUntil(const std::function<bool()>& done, Milliseconds limitMs);
  void RunFor(Milliseconds ms);
  std::uint64_t NowUs() const { return pad_.NowUs(); }

  // ---- what the window shows ----------------------------------------------------------------
  bool IsVisible(ControlId id) const;
  std::string Screen() const;  // the visible set now, as ScreenShot::Describe
  int progress() const { return progress_; }
  // Where a drawn bar stands: the position, no further than the limit the wizard gives.
  int progressShown() const { return std::min(progress_, shownLimit_); }
  bool closed() const { return closed_; }
  const HeadlessTimer& timer(TimerId id) const;
  std::size_t repaints() const { return repaints_; }
  std::optional<ControlId> defaultButton() const { return defaultButton_; }
  const std::string& failureText() const { return failureText_; }
  const std::string& lastCloseQuestion() const { return lastCloseQuestion_; }
  const std::string& hintText() const { return hintText_; }
  std::size_t closeQuestions() const { return closeQuestions_; }

  // ---- logs ---------------------------------------------------------------------------------
  const std::vector<ScreenShot>& screenLog() const { return screenLog_; }
  const std::vector<ProgressStep>& progressLog() const { return progressLog_; }
  const std::vector<VisibilityChange>& visibilityLog() const { return visibilityLog_; }
  const std::vector<TimerTick>& tickLog() const { return tickLog_; }
  const std::vector<PauseRecord>& pauses() const { return pauses_; }
  std::uint64_t closedAtUs() const { return closedAtUs_; }
  // The virtual times at which a waiting transfer had the window painted.
  const std::vector<std::uint64_t>& keptPaintedUs() const { return keptPaintedUs_; }

 private:
  struct Input {
    enum class Kind { Click, Close, Key } kind = Kind::Click;
    int x = 0;
    int y = 0;
    Key key = Key::Return;
  };
  struct Trigger {
    std::function<bool()> condition;
    std::function<void()> action;
  };

  // Handles one due message; false when nothing is due.
  bool DispatchOne();
  void RunTriggers();
  void Paint();
  HeadlessTimer& TimerOf(TimerId id);
  // The earliest time something is due: a timer or an action on the pad.
  std::uint64_t NextDueUs(std::uint64_t limitUs) const;

  sim::SimulatedBus& pad_;
  std::unique_ptr<DeviceNotifications> notifications_;
  std::unique_ptr<TForm1> form_;
  std::vector<bool> visible_;  // by design index
  int progress_ = 0;
  int shownLimit_ = kProgressMaximum;
  std::array<HeadlessTimer, 2> timers_{};
  FormEvents events_;  // where the window's events go: the form's handlers, or a test's
  std::deque<DeviceEvent> deviceEvents_;
  std::deque<Input> inputs_;
  std::vector<Trigger> triggers_;
  bool closed_ = false;
  bool pausing_ = false;
  std::optional<ControlId> defaultButton_;
  std::string failureText_;
  std::string lastCloseQuestion_;
  std::string hintText_;
  bool closeAnswer_ = false;
  std::function<void()> whileAsked_;
  std::size_t closeQuestions_ = 0;
  std::uint64_t closedAtUs_ = 0;
  std::size_t repaints_ = 0;

  std::vector<ScreenShot> screenLog_;
  std::vector<ProgressStep> progressLog_;
  std::vector<VisibilityChange> visibilityLog_;
  std::vector<TimerTick> tickLog_;
  std::vector<PauseRecord> pauses_;
  std::vector<std::uint64_t> keptPaintedUs_;
  bool handOnWhileWaiting_ = false;
};

}  // namespace padwright
