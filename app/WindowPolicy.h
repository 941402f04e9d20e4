// What every window front does alike, written once: where the window goes and at what scale,
// which picture files to draw, the hint about a loader that cannot be opened, the question
// before closing during an update, the programs' options and help, and the box for an error
// nobody expected. A toolkit front only draws and calls its system.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormWindow.h"
#include "hid/HidDiscovery.h"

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

// ---- what the window says -------------------------------------------------------------------

// The line under the waiting picture about a loader that is plugged in but cannot be opened:
// where, why, and what to do on this system. The system's own remedy (`loader.error.remedy`)
// is used where the adapter gave one.
std::string NoAccessHint(const InaccessibleDevice& loader, HostSystem host);

// The line under the waiting picture while the pad is plugged in running its firmware, not in
// update mode: the same words the failure advice has for it.
std::string PluggedInNormallyHint();

// The hint line on the updating screen while the judgement waits for a pad that takes longer to
// come back than its first look.
inline constexpr std::string_view kWaitingForPadLine = "Waiting for the pad to restart\u2026";

// Asked when the window is closed while the pad is being written; "No" is the default answer.
inline constexpr std::string_view kCloseDuringUpdateQuestion =
    "An update is in progress. Closing now leaves the pad without working firmware until it is "
    "updated again. Close anyway?";

// What the message box says about an exception that reached the program's entry: its message,
// or a sentence of its own when there is none.
std::string UnexpectedErrorText(const std::exception_ptr& error);

// ---- the programs' command lines ------------------------------------------------------------

struct WindowProgramOptions {
  enum class Action { Run, Help, Version, UsageError } action = Action::Run;
  std::optional<std::string> scenario;  // --scenario NAME (the demo only)
  std::string error;                    // UsageError: what was wrong
};

// Reads a window program's arguments (without the program's own name): --help (-h, /?),
// --version (-V) and, where `acceptsScenario`, --scenario NAME or --scenario=NAME. Any other
// argument is a usage error.
WindowProgramOptions ParseWindowProgramOptions(const std::vector<std::string>& arguments,
                                               bool acceptsScenario);

// The --help text of a window program: usage, what it does, the options; `scenarios` lists the
// demo's scenarios with what each does (empty for the real programs). Lines end with '\n'. The
// command-line updater is pointed to where it ships (not on Windows).
std::string WindowProgramHelp(std::string_view program,
                              const std::vector<std::pair<std::string, std::string>>& scenarios,
                              HostSystem host = CompiledHostSystem());
std::string WindowProgramVersion(std::string_view program, std::string_view version);

// Exit code of a window program given a wrong command line.
inline constexpr int kUsageExitCode = 2;

}  // namespace padwright
