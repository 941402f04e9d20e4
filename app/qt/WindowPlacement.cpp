#include "app/qt/WindowPlacement.h"

#include <algorithm>

namespace padwright {

namespace {

// One axis: the start `want` of a span `length` inside [first, first + room).
int PlaceOnAxis(int want, int length, int first, int room) {
  if (length > room) return first + (room - length) / 2;
  return std::clamp(want, first, first + room - length);
}

}  // namespace

QPoint PlaceFrame(QPoint design, QSize frame, const QRect& available) {
  return {PlaceOnAxis(design.x(), frame.width(), available.x(), available.width()),
          PlaceOnAxis(design.y(), frame.height(), available.y(), available.height())};
}

}  // namespace padwright
