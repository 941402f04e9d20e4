// Where the window goes on its monitor: the design's place when the whole window fits the work
// area (the monitor without the taskbar), otherwise the least move that makes it fit, and centred
// along an axis on which it is larger than the work area.
#pragma once

#include "app/FormWindow.h"

namespace padwright::win32 {

// `window` and `workArea` in screen pixels; returns the window's rectangle, of the same size.
Rect PlaceOnWorkArea(const Rect& window, const Rect& workArea);

}  // namespace padwright::win32
