/*
 * Solves each axis on its own with the same arithmetic, so a window can be centred across and only
 * shifted down.
 */
#include "app/win32/WindowPlacement.h"

#include <algorithm>

namespace padwright::win32 {
namespace {

// The window's start along one axis.
int PlaceAlong(int start, int size, int areaStart, int areaSize) {
  // Must come before the clamp, whose upper bound would otherwise fall below its lower one, which
  // std::clamp does not allow; size 1000 on an area of 800 from 0 starts at -100.
  if (size > areaSize) return areaStart + (areaSize - size) / 2;
  // Start 1500 with size 800 on an area of 1920 from 0 becomes 1120.
  return std::clamp(start, areaStart, areaStart + areaSize - size);
}

}  // namespace

Rect PlaceOnWorkArea(const Rect& window, const Rect& workArea) {
  Rect placed = window;
  placed.left = PlaceAlong(window.left, window.width, workArea.left, workArea.width);
  placed.top = PlaceAlong(window.top, window.height, workArea.top, workArea.height);
  return placed;
}

}  // namespace padwright::win32
