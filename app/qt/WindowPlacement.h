// Where the window opens: at its design place when it fits the screen, otherwise as near to it as
// it fits.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace padwright {

// The top-left corner for a window frame of `frame` size that wants its corner at `design`, on a
// screen whose free area (without panels and task bars) is `available`. The design place when the
// whole frame lies inside `available`; otherwise, on each axis where it sticks out, moved the
// least distance that brings it inside, or centred on an axis where it is larger than the area.
QPoint PlaceFrame(QPoint design, QSize frame, const QRect& available);

}  // namespace padwright
