// Checks of what a window shows, on a grab of its client area: which picture and which strip are
// on screen (against the asset PNGs composited on cream), how far the progress bar is filled, and
// whether a button shows its text.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "app/FormWindow.h"

namespace padwright::testing {

inline constexpr QRgb kCreamRgb = 0xFFFFFBF0;

// The asset as the window should show it when it is the only picture: drawn unscaled at the
// top-left of its design bounds over the cream background. 640 × 480.
QImage CompositeAlone(ControlId picture);

// The grab shows `picture` (a big picture or a strip) and no other of its kind: at points where
// it and each other picture of its kind look clearly different, the grab matches it. Big pictures
// are compared above the progress bar and the buttons (rows 0–384), strips below them
// (rows 424–479), both outside the places of the window's plain text (kHintBounds, kReasonBounds).
::testing::AssertionResult ShowsPicture(const QImage& grab, ControlId picture);
// Both the big picture and the strip.
::testing::AssertionResult ShowsScreen(const QImage& grab, ControlId picture, ControlId strip);

// The last column of the progress bar's filled part (in client coordinates), counted from the
// bar's left edge while the pixels are in the fill colour; -1 when nothing is filled.
int ProgressFillEnd(const QImage& grab, QColor fill);

// Pixels of `area` within a small distance of `colour`.
int CountPixelsNear(const QImage& grab, const QRect& area, QColor colour, int distance = 48);

// Saves a grab as <name>.png in the directory PADWRIGHT_QT_GRABS names, when it is set, so the
// screens a test saw can be looked at.
void KeepGrab(const QImage& grab, const char* name);

// The largest per-channel difference between two images of the same size.
int MaxDifference(const QImage& a, const QImage& b);

}  // namespace padwright::testing
