// What every window front does alike, written once: where the window goes and at what scale,
// which picture files to draw, the hint about a loader that cannot be opened, the question
// before closing during an update, the programs' options and help, and the box for an error
// nobody expected. A toolkit front only draws and calls its system. Every text is in the language
// handed in, which the program chose where it started.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "app/FormWindow.h"
#include "hid/HidDiscovery.h"
#include "text/Language.h"
#include "text/Message.h"

namespace padwright {

// ---- the window on the screen ---------------------------------------------------------------

// Picture files exist at these scales (Image13.png, Image13@1.5x.png, ...): a window draws the
// smallest that is at least its scale, or the largest.
inline constexpr std::array<double, 4> kPictureScales{1.0, 1.5, 2.0, 3.0};
std::size_t PictureScaleIndex(double scale);
// The file name's suffix of a scale index: "", "@1.5x", "@2x", "@3x".
std::string_view PictureScaleSuffix(std::size_t index);

// The frame a system draws around the client area, in device pixels.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowGeometry {
  Rect frame;          // the whole window, frame included, in device pixels
  double scale = 1.0;  // device pixels per design pixel of the client area
};

// The window at the system's `scale` (device pixels per design pixel) on a monitor whose work
// area (without task bars and panels) is `workArea`: at the design's place when the whole window
// fits there; moved the least that brings it wholly onto the work area otherwise; and, when the
// window at that scale is larger than the work area, scaled down until it fits.
WindowGeometry PlaceWindow(double scale, const FrameMargins& margins, const Rect& workArea);

// A button's caption leaves this many design pixels free on either side.
inline constexpr int kCaptionMargin = 4;

// The height of a button's caption font: `height` (device pixels), or less, a pixel at a time,
// until the caption fits `room` (device pixels); `widthAt` measures the caption at a height. A
// caption in a language of longer words is drawn smaller, never cut.
int FittedCaptionHeight(int height, int room, const std::function<int(int)>& widthAt);

// ---- what the window says -------------------------------------------------------------------

// The line under the waiting picture about a loader that is plugged in but cannot be opened:
// where, why, and what to do on this system. The system's own remedy (`loader.error.remedy`)
// is used where the adapter gave one.
std::string NoAccessHint(const InaccessibleDevice& loader, HostSystem host,
                         const text::Language& say = {});

// The line under the waiting picture while the pad is plugged in running its firmware, not in
// update mode: the same words the failure advice has for it.
std::string PluggedInNormallyHint(const text::Language& say = {});

// The hint line on the updating screen while the judgement waits for a pad that takes longer to
// come back than its first look.
inline constexpr text::Message kWaitingForPadLine = text::Msg("Waiting for the pad to restart…");

// Asked when the window is closed while the pad is being written; "No" is the default answer.
inline constexpr text::Message kCloseDuringUpdateQuestion = text::Msg(
    "An update is in progress. Closing now leaves the pad without working firmware "
    "until it is updated again. Close anyway?");

// The line under the failure picture when the failure has no advice of its own.
inline constexpr text::Message kUpdateDidNotComplete = text::Msg("The update did not complete.");

// What the message box says about an exception that reached the program's entry: its message,
// or a sentence of its own when there is none.
std::string UnexpectedErrorText(const std::exception_ptr& error, const text::Language& say = {});

}  // namespace padwright
