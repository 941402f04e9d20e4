// The updater's window class, Form1 of class TForm1: its controls, the screens composed from them,
// the picture animation, the reactions to devices coming and going, the Update run, the result
// judgement and closing.
//
// TForm1 is toolkit-neutral. It reaches its window only through FormWindow (show or hide a
// control, the progress position, the two timers, pumping, repainting, the result pause and
// closing) and the devices only through the update run (UpdateRun), which decides what is true:
// which loader, how far the run is, how it ended, whether the pad came back. The form's timers
// decide when. A front (Qt, Win32, web, headless) draws the controls, turns its events into
// OnTimer / OnDeviceChange / OnClickAt / OnCloseRequest and holds no wizard logic of its own:
// what comes while a transfer waits is held here and handled at the next chance, what comes
// during the result pause is dropped (input) or held (device changes, timer ticks).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "hid/DeviceServices.h"
#include "isp/UpdateFailure.h"
#include "isp/UpdateRun.h"
#include "text/Language.h"

namespace padwright {

// The picture animation: the pictures base + 0 … base + frameCount - 1, one per Timer1 tick.
struct AnimationState {
  int base = 0;
  int frameCount = 0;
  int frameIndex = 0;
  bool operator==(const AnimationState&) const = default;
};

// A timer as the window's design sees it. As with the designer's timer component, setting the
// interval or the enabled flag to the value it already has changes nothing (a running timer is
// not restarted); any real change is handed to the window, which restarts the interval.
struct TimerState {
  Milliseconds interval = 0;
  bool enabled = false;
};

inline constexpr Milliseconds kTimer1DesignInterval = 200;
inline constexpr Milliseconds kTimer3DesignInterval = 5000;
// A run that ended because its loader was pulled has nothing to wait for: a session that never
// ended starts no firmware, so no pad can come back. Its judgement comes after a second, once the
// system's notices of the removal have come in, instead of after five.
inline constexpr Milliseconds kPulledJudgementInterval = 1000;
inline constexpr Milliseconds kWaitingAnimationInterval = 800;
inline constexpr Milliseconds kResultPauseMs = 4000;
inline constexpr int kWaitingAnimationBase = 10;
inline constexpr int kUpdatingAnimationBase = 14;
inline constexpr int kAnimationFrames = 3;

class TForm1 : private RunEvents {
 public:
  // Construction builds the first screen: looks for the loader and shows the ready screen when it
  // is there, the waiting screen otherwise. The front registers for device notifications before
  // (so no change between the look and the registration is missed) and hands their events to
  // OnDeviceChange.
  // Every text the form gives the window is in `language`.
  TForm1(FormWindow& window, UpdateRun& run, const text::Language& language = {});
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // ---- events from a front ----------------------------------------------------------------
  void OnTimer(TimerId timer);
  void OnDeviceChange(const DeviceEvent& event);
  // A click at a point of the client area: it reaches ControlAt(x, y), and only a button reacts.
  void OnClickAt(int x, int y);
  // The user asks to close the window (close box, window manager). While the pad is being
  // written the window asks first; the window itself goes only once the run has stopped.
  void OnCloseRequest();
  // A button pressed from the keyboard (Return, Enter or Space on the default button).
  void OnButtonPressed(ControlId button);
  // The session ends (a forced log-off): nobody can answer a question, and the program may be
  // ended once this returns. A run writing the pad is left as a stop request leaves it: the
  // loader in update mode, nothing started on a half-written image. Then the window closes.
  void OnSessionEnd();
  // After a result, with the ready screen back (the pad plugged in again in update mode) beneath
  // the result's button: that button goes, so that "Update" can be pressed without a new start.
  // The windows that keep the design's one update per start never call it.
  void OfferAnotherUpdate();

  // The control a click at (x, y) lands on: the topmost visible control there, in design
  // stacking order; nothing when no visible control covers the point.
  std::optional<ControlId> ControlAt(int x, int y) const;

  // ---- handlers ---------------------------------------------------------------------------
  void Timer1Timer();
  void Timer3Timer();
  void BitBtn1Click();  // "Update"
  void BitBtn2Click();  // "Finished"
  void BitBtn3Click();  // "Done"
  void FormClose();
  void FormDeviceChange(const DeviceEvent& event);

  // ---- screen routines --------------------------------------------------------------------
  void HideBigPictures();
  void HideStrips();
  void ShowWaitingScreen();
  void ShowReadyScreen();
  void ShowResultScreen(bool success);

  // ---- read-only state --------------------------------------------------------------------
  bool IsVisible(ControlId id) const;
  int progress() const { return progress_; }
  const TimerState& timer(TimerId id) const;
  const AnimationState& animation() const { return animation_; }
  bool ResultPending() const { return resultPending_; }
  bool UpdateSucceeded() const { return updateSucceeded_; }
  std::string_view caption() const;
  // Memo1: the edition's HEX text, one record per line, as the engine loads it.
  const std::vector<std::string>& memoLines() const { return memoLines_; }
  bool running() const { return running_; }          // inside an Update run
  bool programming() const { return programming_; }  // writing the image to the pad
  // The button Return presses: the visible button on top, if any.
  std::optional<ControlId> defaultButton() const { return defaultButton_; }
  // Why the last judgement was a failure and what to do, for the person at the window; empty
  // after a success and before the first judgement. The window is handed it (SetFailureText)
  // only while a failure strip shows, and an empty text otherwise.
  const std::string& failureText() const { return failureText_; }
  const text::Language& language() const { return language_; }
  // Whether the failure shown lets the headline suggest trying again.
  bool retryHelps() const { return retryHelps_; }
  // The hint line: on the waiting screen, about a loader that is plugged in but cannot be opened;
  // on the updating screen, while the judgement waits for the pad; empty otherwise.
  const std::string& hintText() const { return hintText_; }
  // The judgement's first look found the loader gone and no pad yet: it looks again at each
  // arrival and, at the latest, at the pad's deadline, with the updating screen still up.
  bool waitingForPad() const { return waitingForPad_; }
  bool pausing() const { return pausing_; }  // inside the result pause
  // Inside a transfer's wait (events are held until it lets go).
  bool waitingOnTransfer() const { return waitingOnTransfer_; }
  bool closed() const { return closed_; }

 private:
  void SetVisible(ControlId id, bool visible);
  void Show(ControlId id) { SetVisible(id, true); }
  void Hide(ControlId id) { SetVisible(id, false); }
  void SetTimerInterval(TimerId id, Milliseconds interval);
  void SetTimerEnabled(TimerId id, bool enabled);
  void SetProgress(int position);
  // Close(): the window's closing, as the close box and the result buttons trigger it.
  void Close();
  // The run's events.
  void OnPhase(RunPhase phase) override;
  void OnProgress(const RunProgress& progress) override;
  // A transfer waits: the window paints, and whatever else comes is held.
  void KeepPainted();
  // The engine pumps: held events first, then what the window has pending.
  void Pump();
  void DeliverHeld();
  // Whether a device change is to be held while a run goes on: everything but the removal of the
  // loader being written, which is seen at once.
  bool HoldDuringRun(const DeviceEvent& event) const;
  // The screens without hiding the big pictures first (construction has just hidden them).
  void ShowWaitingControls();
  void ShowReadyControls();
  void UpdateDefaultButton();
  // A button's handler; any other control takes no press.
  void Press(ControlId control);
  void SetHint(std::string text);
  // Hands the window the reason while a failure strip is visible, an empty text otherwise.
  void ShowReason();
  // The judgement of the run that ended, once it has come to a verdict: the result screen.
  void ShowJudgement(const RunOutcome& judged);

  // An event that came while a transfer waited, handled at the next chance.
  struct HeldInput {
    enum class Kind { Timer, Click, Button, Close } kind = Kind::Timer;
    TimerId timer = TimerId::Timer1;
    int x = 0;
    int y = 0;
    ControlId button = ControlId::BitBtn1;
  };

  FormWindow& window_;
  UpdateRun& run_;
  text::Language language_;
  std::vector<bool> visible_;  // by design index
  std::array<TimerState, 2> timers_{};
  AnimationState animation_;
  int progress_ = 0;
  bool resultPending_ = false;
  bool waitingForPad_ = false;
  bool updateSucceeded_ = false;
  std::vector<std::string> memoLines_;
  bool running_ = false;
  bool programming_ = false;
  bool confirmingClose_ = false;
  bool closeAfterRun_ = false;  // closed during a run: the window goes when the run returns
  bool pausing_ = false;
  bool waitingOnTransfer_ = false;
  std::string failureText_;
  std::string reasonShown_;  // what the window was last handed for the reason line
  bool retryHelps_ = true;
  std::string hintText_;
  std::optional<ControlId> defaultButton_;
  bool closed_ = false;
  std::vector<DeviceEvent> heldEvents_;  // device changes held during a run or the pause
  std::vector<HeldInput> heldInputs_;    // input and ticks that came while a transfer waited
};

// The window's events wired to the form's handlers: what every front hands its window.
FormEvents WizardEvents(TForm1& form);

}  // namespace padwright
