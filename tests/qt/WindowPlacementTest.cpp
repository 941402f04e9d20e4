// Where the window opens on screens of several sizes.
#include <gtest/gtest.h>

#include "app/FormWindow.h"
#include "app/qt/WindowPlacement.h"

namespace padwright {
namespace {

// The expected places show the rule, which works on each axis by itself: keep the design position
// if the frame fits there, otherwise move it just far enough, and centre it when the frame is
// larger than the available length.
TEST(WindowPlacement, DesignPlaceWhenItFitsOtherwiseTheLeastMove) {
  const QPoint design(kFormLeft, kFormTop);
  const QSize bare(640, 480);
  const QSize framed(650, 510);  // a title bar of 25 and borders of 5
  struct Case {
    const char* screen;
    QSize frame;
    QRect available;
    QPoint expected;
  };
  // The design place is (542, 315), so a bare window ends at 1182 and 795. One pixel less each way
  // moves it to (541, 314). On 600 × 400 the framed window is centred: (600 - 650) / 2 = -25 and
  // (400 - 510) / 2 = -55.
  const Case cases[] = {
      {"1920x1080", bare, {0, 0, 1920, 1080}, design},
      {"1920x1080 with a frame", framed, {0, 0, 1920, 1080}, design},
      {"1280x800 exactly fits", bare, {0, 0, 1182, 795}, design},
      {"1280x800 one pixel short", bare, {0, 0, 1181, 794}, {541, 314}},
      {"800x600", bare, {0, 0, 800, 600}, {160, 120}},
      {"800x600 with a frame", framed, {0, 0, 800, 600}, {150, 90}},
      {"1024x768", bare, {0, 0, 1024, 768}, {384, 288}},
      {"1024x768 with a frame", framed, {0, 0, 1024, 768}, {374, 258}},
      {"1366x768 bottom task bar", framed, {0, 0, 1366, 728}, {542, 218}},
      {"1920x1080 left panel of 600", bare, {600, 0, 1320, 1080}, {600, 315}},
      {"1920x1080 top panel of 400", bare, {0, 400, 1920, 680}, {542, 400}},
      {"second screen right of the first", bare, {1920, 0, 1280, 1024}, {1920, 315}},
      {"640x400: too low, centred", bare, {0, 0, 640, 400}, {0, -40}},
      {"600x400: too small, centred", framed, {0, 0, 600, 400}, {-25, -55}},
      {"too narrow only", bare, {0, 0, 600, 1080}, {-20, 315}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const QPoint at = PlaceFrame(design, c.frame, c.available);
    EXPECT_EQ(at, c.expected);
    const QRect placed(at, c.frame);
    // A centred frame hangs over the edges, so containment is required only when both sides fit.
    if (c.frame.width() <= c.available.width() && c.frame.height() <= c.available.height()) {
      EXPECT_TRUE(c.available.contains(placed)) << "the whole window is on the screen";
    }
  }
}

}  // namespace
}  // namespace padwright
