// What the update wizard needs of its window, whatever toolkit draws it: the controls of the
// window's design, and a small interface the wizard drives them through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/HostSystem.h"
#include "common/Milliseconds.h"
#include "hid/HidDiscovery.h"
#include "isp/RunProgress.h"
#include "text/Language.h"

namespace padwright {

// The controls, named as in the window's design. Picture numbers are their own values, so a
// picture can be looked up by the number in its name.
enum class ControlId : int {
  Image10 = 10,
  Image11,
  Image12,
  Image13,
  Image14,
  Image15,
  Image16,
  Image17,
  Image18,
  Image20 = 20,
  Image21,
  Image22,
  Image23,
  Image24,
  Image25,  // the failure strip without "Try to restart the process." (a retry cannot help)
  ProgressBar1 = 30,
  BitBtn1,
  BitBtn2,
  BitBtn3,
  Memo1,
};

enum class ControlKind { Picture, Strip, ProgressBar, Button, TextBox };

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool Contains(int x, int y) const {
    return x >= left && y >= top && x < left + width && y < top + height;
  }
};

struct ControlDesign {
  ControlId id;
  std::string_view name;  // "Image10", "BitBtn1", ...
  ControlKind kind;
  Rect bounds;
  bool visible;              // at design time
  std::string_view caption;  // button text, in English
};

// Every control of the window, lowest first: showing or hiding a control never changes this
// order, so where two visible controls overlap the later one is on top.
std::span<const ControlDesign> FormDesign();
const ControlDesign& DesignOf(ControlId id);
// A control's place in FormDesign(): per-control state of a window or the form is kept by it.
std::size_t DesignIndex(ControlId id);
// A button's caption in a language; empty for the controls without one.
std::string CaptionIn(ControlId id, const text::Language& say);
// Component lookup by name ("Image" + number); nullptr when there is no such control.
const ControlDesign* FindComponent(std::string_view name);

inline constexpr int kClientWidth = 640;
inline constexpr int kClientHeight = 480;
inline constexpr int kFormLeft = 542;
inline constexpr int kFormTop = 315;
inline constexpr std::uint32_t kCream = 0xF0FBFF;  // clCream, 0x00BBGGRR
inline constexpr int kButtonFontHeight = 19;       // bold, in the highlight colour
// The progress bar's range: 0 to this. The update moves it by the run's positions.
inline constexpr int kProgressMaximum = RunProgress::kBarMaximum;

// Where the two lines of plain text go, wrapped to their width: the hint about a loader that
// cannot be opened, under the waiting pictures and above the instructions strip; and on the
// failure screen the reason and what to do, between the picture and the "Done" button.
inline constexpr Rect kHintBounds{24, 380, 592, 48};
inline constexpr Rect kReasonBounds{24, 332, 592, 56};
// The text's height in design pixels.
inline constexpr int kLineFontHeight = 12;

enum class TimerId { Timer1, Timer3 };
// A timer's place where state is kept per timer.
inline constexpr std::size_t TimerIndex(TimerId id) {
  return id == TimerId::Timer1 ? 0 : 1;
}

class FormWindow {
 public:
  virtual ~FormWindow() = default;
  virtual void SetControlVisible(ControlId id, bool visible) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Sets a timer's interval and whether it runs; a running timer restarts its interval.
  virtual void SetTimer(TimerId timer, Milliseconds interval, bool enabled) = 0;
  // Handles the events that are pending now (timer ticks, device changes, clicks) and returns.
  virtual void ProcessMessages() = 0;
  // Paints the window at once.
  virtual void RepaintNow() = 0;
  // Blocks for `ms` after a result is shown: the window stays painted but takes no click and no
  // close request meanwhile.
  virtual void ResultPause(Milliseconds ms) = 0;
  // Closes the window; the program ends once control returns to its event loop.
  virtual void CloseWindow() = 0;

  // What a window may do beyond the design. A window that leaves one out keeps the default.

  // The button that Return, Enter and Space press, and that has the keyboard focus: the visible
  // button on top, or none when the screen shows no button.
  virtual void SetDefaultButton(std::optional<ControlId> button) { (void)button; }
  // The system this window runs on.
  virtual HostSystem hostSystem() const = 0;

  // The progress bar is drawn no further than this position (what was really written), whatever
  // SetProgressPosition says; kProgressMaximum lifts the limit.
  virtual void LimitProgressShown(int position) { (void)position; }

  // Plain text in kReasonBounds, wrapped: why the run failed and what to do; empty hides it. The
  // wizard hands it only while a failure strip (Image24 or Image25) is visible, and empty when
  // the strip goes: the window shows what it is given.
  virtual void SetFailureText(std::string_view text) { (void)text; }
  // Plain text in kHintBounds, wrapped: the loader is plugged in but cannot be opened, and how to
  // fix that; empty hides it.
  virtual void SetHintText(std::string_view text) { (void)text; }
  // The hint about a loader that is plugged in but cannot be opened, where this window has words
  // of its own for it (the browser's: the page's folder, no device path); nothing: the words
  // every window uses (NoAccessHint).
  virtual std::optional<std::string> NoAccessText(const InaccessibleDevice& loader) const {
    (void)loader;
    return std::nullopt;
  }
  // The user asked to close while the pad is being written: asks `question` (the answer that
  // keeps the run going is the default). True closes.
  virtual bool ConfirmCloseDuringUpdate(std::string_view question) {
    (void)question;
    return true;
  }
  // Called about every 100 ms while a transfer with the pad waits: paints what needs painting. A
  // window may hand on what else comes meanwhile (input, timer ticks): the form holds it until the
  // transfer has let go.
  virtual void KeepPainted() {}
};

}  // namespace padwright
