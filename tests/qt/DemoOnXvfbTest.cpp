// padwright-demo as a user runs it on X: its own process on a private X server (Xvfb) of a
// chosen size, the window found by its caption, its place read from the server, its screens read
// back and its buttons pressed with real clicks and key presses (xdotool).
//
// With PADWRIGHT_SCREENSHOT_DIR set, the screens the scenarios' checks saw are saved there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/FormWindow.h"
#include "editions/EditionProfile.h"
#include "tests/qt/ScreenCheck.h"
#include "tests/qt/X11Session.h"

namespace padwright {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::ShowsPicture;
using testing::XvfbServer;

constexpr milliseconds kSampleInterval{50};
constexpr int kButtonX = 320;
constexpr int kButtonY = 407;
const QColor kBarFill(0x30, 0x8C, 0xC6);

// The text of a button (the highlight colour) in the buttons' place below the progress bar, where
// the bar's own fill never is: a button is up. `scale` is the window's scale.
bool ButtonShown(const QImage& screen, double scale = 1.0) {
  const QRect below(static_cast<int>(256 * scale), static_cast<int>(409 * scale),
                    static_cast<int>(128 * scale), static_cast<int>(14 * scale));
  int blue = 0;
  for (int y = below.top(); y <= below.bottom(); ++y) {
    for (int x = below.left(); x <= below.right(); ++x) {
      const QRgb c = screen.pixel(x, y);
      if (qBlue(c) - qRed(c) > 80) ++blue;
    }
  }
  return blue > 10;
}

// Ink of the window's plain text in the reason's place, beyond what the failure picture has there.
int ReasonInk(const QImage& screen) {
  const QRect place(kReasonBounds.left, kReasonBounds.top, kReasonBounds.width,
                    kReasonBounds.height);
  return testing::CountPixelsNear(screen, place, Qt::black, 160) -
         testing::CountPixelsNear(testing::CompositeAlone(ControlId::Image18), place, Qt::black,
                                  160);
}

void Keep(const QImage& screen, const std::string& name) {
  const char* dir = std::getenv("PADWRIGHT_SCREENSHOT_DIR");
  if (dir != nullptr && !screen.isNull())
    screen.save(QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(name) + ".png");
}

class DemoOnXvfb : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && program_) std::cerr << "padwright-demo said:\n" << program_->Log();
    program_.reset();
    xvfb_.reset();
    if (HasFailure()) {
      std::cerr << "logs in " << dir_ << '\n';
    } else if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // Xvfb with one screen of `screen`, and the demo on it.
  void Start(const std::string& screen, const std::vector<std::string>& arguments = {},
             const std::vector<std::string>& environment = {}) {
    program_.reset();
    xvfb_.reset();
    if (dir_.empty()) {
      char pattern[] = "/tmp/padwright-demo-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      dir_ = pattern;
    }
    xvfb_ = std::make_unique<XvfbServer>(dir_, screen);
    const std::string runtime = dir_ + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    std::vector<std::string> argv{PADWRIGHT_DEMO_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env{"DISPLAY=" + xvfb_->display(), "XDG_RUNTIME_DIR=" + runtime,
                                 "LSAN_OPTIONS=suppressions=" PADWRIGHT_LSAN_SUPPRESSIONS
                                 ":print_suppressions=0"};
    env.insert(env.end(), environment.begin(), environment.end());
    program_.emplace(argv,
                     testing::EnvironmentWith(env, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                                                    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}),
                     dir_ + "/padwright-demo.log");
    // The caption says that this is no real update.
    window_ = xvfb_->FindWindow(std::string(SecondEdition().caption) + " (simulation)",
                                milliseconds(20000));
    ASSERT_NE(window_, 0u) << "no window titled \"" << SecondEdition().caption << " (simulation)\"";
  }

  // Samples the window until it shows `picture` with `strip`; the time it was first seen (and the
  // screen, in `seen`).
  std::optional<Clock::time_point> WaitForScreen(ControlId picture, ControlId strip,
                                                 milliseconds timeout, QImage* seen = nullptr) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const QImage screen = xvfb_->Capture(window_);
      if (!screen.isNull() && ShowsPicture(screen, picture) && ShowsPicture(screen, strip)) {
        if (seen != nullptr) *seen = screen;
        return Clock::now();
      }
      if (Clock::now() >= deadline || !program_->running()) break;
      std::this_thread::sleep_for(kSampleInterval);
    }
    ADD_FAILURE() << "the screen with " << DesignOf(picture).name << " and " << DesignOf(strip).name
                  << " did not come up";
    return std::nullopt;
  }

  std::string dir_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::optional<ChildProcess> program_;
  unsigned long window_ = 0;
};

// The window opens wholly on small screens, and at its design place where that fits.
TEST_F(DemoOnXvfb, OpensWhollyOnTheScreen) {
  struct Case {
    const char* screen;
    QRect area;
    std::optional<QPoint> at;  // where it must open, when that is known
  };
  const Case cases[] = {
      {"800x600x24", {0, 0, 800, 600}, std::nullopt},
      {"1024x768x24", {0, 0, 1024, 768}, std::nullopt},
      {"1920x1080x24", {0, 0, 1920, 1080}, QPoint(542, 315)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    Start(c.screen);
    if (HasFatalFailure()) return;
    // The window is placed before it is mapped; it is not moved later.
    std::this_thread::sleep_for(milliseconds(500));
    const QRect where = xvfb_->Geometry(window_);
    EXPECT_EQ(where.size(), QSize(640, 480));
    EXPECT_TRUE(c.area.contains(where)) << "at " << where.x() << "," << where.y();
    if (c.at) {
      EXPECT_EQ(where.topLeft(), *c.at);
    }
  }
}

// Return on the ready screen runs the update; keys in the result pause do nothing; Return on the
// success screen ends the program.
TEST_F(DemoOnXvfb, ReturnRunsTheUpdateAndClosesTheResult) {
  Start("1280x1024x24");
  if (HasFatalFailure()) return;
  // The simulated pad comes up in loader mode after three seconds.
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
  ASSERT_TRUE(xvfb_->Key(window_, "Return"));
  ASSERT_TRUE(WaitForScreen(ControlId::Image15, ControlId::Image22, milliseconds(10000)))
      << "Return did not start the update";
  const std::optional<Clock::time_point> result =
      WaitForScreen(ControlId::Image17, ControlId::Image23, milliseconds(60000));
  ASSERT_TRUE(result);

  ASSERT_TRUE(xvfb_->Key(window_, "Return"));
  EXPECT_FALSE(program_->WaitForExit(milliseconds(500))) << "the pause took a key";
  std::this_thread::sleep_until(*result + milliseconds(4500));
  ASSERT_TRUE(xvfb_->Key(window_, "KP_Enter"));
  const std::optional<int> status = program_->WaitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// second-press: "Update" pressed with real clicks in the judgement window of an earlier press.
// The first press finds no loader (it slipped away unnoticed): nothing runs, so the screen does
// not say "Updating..." and "Update" stays up; the loader comes back and "Update" is clicked again
// 2 s later. Never is "Update" up beside "Updating... Do NOT remove the controller"; the run gets
// its own judgement, 5 s after its own end: no result screen while it runs or before that, then
// success.
TEST_F(DemoOnXvfb, SecondPressShowsNoRunThatIsNotThereAndGetsItsOwnJudgement) {
  Start("1280x1024x24", {"--scenario", "second-press"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
  const Clock::time_point firstPress = Clock::now();

  QImage updatingBesideUpdate;
  bool ranBeforeSecondPress = false;
  QImage afterFirstPress;
  const auto look = [&](const QImage& screen) {
    if (screen.isNull()) return;
    if (updatingBesideUpdate.isNull() && ShowsPicture(screen, ControlId::Image22) &&
        ButtonShown(screen)) {
      updatingBesideUpdate = screen;
    }
  };
  // Until the second press: the ready screen, as the press found nothing to update.
  while (Clock::now() < firstPress + milliseconds(2000) && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    look(screen);
    if (!screen.isNull()) {
      if (ShowsPicture(screen, ControlId::Image22)) ranBeforeSecondPress = true;
      afterFirstPress = screen;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  Keep(afterFirstPress, "second-press-after-the-first");
  EXPECT_FALSE(ranBeforeSecondPress) << "\"Updating...\" after a press that found no loader";
  EXPECT_TRUE(ShowsPicture(afterFirstPress, ControlId::Image13));
  EXPECT_TRUE(ShowsPicture(afterFirstPress, ControlId::Image21));
  EXPECT_TRUE(ButtonShown(afterFirstPress)) << "\"Update\" is there to be pressed again";
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));

  bool runSeen = false;
  int lastFill = -1;
  Clock::time_point lastGrowth = Clock::now();
  std::optional<Clock::time_point> success;
  QImage wrongResult;
  QImage running;
  const Clock::time_point deadline = Clock::now() + milliseconds(60000);
  while (!success && Clock::now() < deadline && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    look(screen);
    if (!screen.isNull()) {
      const Clock::time_point now = Clock::now();
      if (ShowsPicture(screen, ControlId::Image22) &&
          (ShowsPicture(screen, ControlId::Image15) || ShowsPicture(screen, ControlId::Image16))) {
        runSeen = true;
        running = screen;
      }
      const int fill = testing::ProgressFillEnd(screen, kBarFill);
      if (fill > lastFill) {
        lastFill = fill;
        lastGrowth = now;
      }
      if (wrongResult.isNull() &&
          (ShowsPicture(screen, ControlId::Image18) || ShowsPicture(screen, ControlId::Image24)))
        wrongResult = screen;
      if (ShowsPicture(screen, ControlId::Image17) && ShowsPicture(screen, ControlId::Image23)) {
        success = now;
        Keep(screen, "second-press-success");
      }
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  Keep(running, "second-press-running");
  EXPECT_TRUE(runSeen) << "the second press did not start a run";
  EXPECT_TRUE(updatingBesideUpdate.isNull())
      << "\"Update\" beside \"Updating... Do NOT remove the controller\"";
  Keep(updatingBesideUpdate, "second-press-updating-beside-update");
  EXPECT_TRUE(wrongResult.isNull()) << "a failure screen came up";
  Keep(wrongResult, "second-press-failure");
  ASSERT_TRUE(success) << "no success screen";
  EXPECT_GT(lastFill, 400) << "the progress bar did not fill";
  const auto judgedAfterRun =
      std::chrono::duration_cast<milliseconds>(*success - lastGrowth).count();
  EXPECT_GE(judgedAfterRun, 4500) << "judged " << judgedAfterRun << " ms after the run's end";
  EXPECT_LT(judgedAfterRun, 8000) << "judged " << judgedAfterRun << " ms after the run's end";
}

// unplug: the loader is pulled halfway through programming. The drawn bar stops where the bytes
// stopped (it never runs on towards the end), and "Do NOT remove the controller" goes as soon as
// the loader has gone: the waiting screen comes at once, the failure screen after the judgement.
TEST_F(DemoOnXvfb, UnplugStopsTheBarAndTakesTheDoNotRemoveStripAlong) {
  Start("1280x1024x24", {"--scenario", "unplug"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
  ASSERT_TRUE(xvfb_->Key(window_, "Return"));

  int fillWhileUpdating = -1;
  Clock::time_point lastGrowth = Clock::now();
  std::optional<Clock::time_point> stripGone;
  int fillAtGone = -1;
  int fillAfter = -1;
  QImage lastUpdating;
  QImage firstAfter;
  bool updatingSeen = false;
  const Clock::time_point deadline = Clock::now() + milliseconds(30000);
  while (Clock::now() < deadline && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    if (screen.isNull()) continue;
    const Clock::time_point now = Clock::now();
    const int fill = testing::ProgressFillEnd(screen, kBarFill);
    if (!stripGone) {
      if (ShowsPicture(screen, ControlId::Image22)) {
        updatingSeen = true;
        lastUpdating = screen;
        if (fill > fillWhileUpdating) {
          fillWhileUpdating = fill;
          lastGrowth = now;
        }
      } else if (updatingSeen) {
        stripGone = now;
        firstAfter = screen;
        fillAtGone = fill;
      }
    } else {
      fillAfter = std::max(fillAfter, fill);
      if (ShowsPicture(screen, ControlId::Image18)) break;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  Keep(lastUpdating, "unplug-last-updating");
  Keep(firstAfter, "unplug-loader-gone");
  ASSERT_TRUE(updatingSeen) << "the run was never seen";
  ASSERT_TRUE(stripGone) << "\"Do NOT remove the controller\" stayed";
  // Halfway: the bar stopped about the middle of its 481 pixels when the loader went (a sample
  // before, it may have been a few pixels short), and did not move on.
  EXPECT_GE(fillAtGone, fillWhileUpdating);
  EXPECT_GT(fillAtGone, 80 + 481 * 3 / 10);
  EXPECT_LT(fillAtGone, 80 + 481 * 7 / 10) << "the bar ran on past the bytes written";
  EXPECT_LE(fillAfter, fillAtGone) << "the bar ran on past the bytes written";
  const auto goneAfterStop =
      std::chrono::duration_cast<milliseconds>(*stripGone - lastGrowth).count();
  EXPECT_LT(goneAfterStop, 1000) << "the strip went " << goneAfterStop
                                 << " ms after the bar stopped";
  EXPECT_TRUE(ShowsPicture(firstAfter, ControlId::Image20) ||
              ShowsPicture(firstAfter, ControlId::Image12) ||
              ShowsPicture(firstAfter, ControlId::Image10) ||
              ShowsPicture(firstAfter, ControlId::Image11))
      << "the waiting screen did not come";

  QImage failure;
  ASSERT_TRUE(WaitForScreen(ControlId::Image18, ControlId::Image24, milliseconds(10000), &failure));
  Keep(failure, "unplug-failure");
  EXPECT_GT(ReasonInk(failure), 200) << "no reason under the picture";
}

// v39: a loader newer than the updater: no run can help, so the failure screen comes within about
// a second of pressing "Update", with the strip that does not say "Try to restart the process."
// and the reason under the picture.
TEST_F(DemoOnXvfb, V39FailsAtOnceWithoutAskingForARetry) {
  Start("1280x1024x24", {"--scenario", "v39"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
  const Clock::time_point pressed = Clock::now();
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
  QImage failure;
  const std::optional<Clock::time_point> seen =
      WaitForScreen(ControlId::Image18, ControlId::Image25, milliseconds(5000), &failure);
  ASSERT_TRUE(seen);
  Keep(failure, "v39-failure");
  const auto after = std::chrono::duration_cast<milliseconds>(*seen - pressed).count();
  EXPECT_LT(after, 1500) << "the failure screen came " << after << " ms after the press";
  EXPECT_FALSE(ShowsPicture(failure, ControlId::Image24)) << "it asks for a retry";
  EXPECT_GT(ReasonInk(failure), 200) << "no reason under the picture";
  EXPECT_TRUE(ButtonShown(failure)) << "no \"Done\"";
}

// At 200 % on an 800 × 600 screen the window (1280 × 960 at that scale) is scaled down to fit,
// wholly on the screen, and its button is where it is drawn: a click there starts the update.
TEST_F(DemoOnXvfb, At200PercentOnASmallScreenTheWindowIsScaledToFit) {
  Start("800x600x24", {}, {"QT_SCALE_FACTOR=2"});
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(milliseconds(500));
  const QRect where = xvfb_->Geometry(window_);
  EXPECT_TRUE(QRect(0, 0, 800, 600).contains(where))
      << "at " << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
  EXPECT_GE(where.width(), 760) << "scaled down more than needed";
  const double scale = where.width() / 640.0;

  // The ready screen comes after three seconds, "Update" at its scaled place.
  const Clock::time_point deadline = Clock::now() + milliseconds(15000);
  QImage ready;
  while (Clock::now() < deadline && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    if (!screen.isNull() && ButtonShown(screen, scale)) {
      ready = screen;
      break;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  ASSERT_FALSE(ready.isNull()) << "no \"Update\" at its place";
  Keep(ready, "ready-200-on-800x600");
  // The title is drawn at the top: dark ink where "Firmware Update" stands.
  EXPECT_GT(
      testing::CountPixelsNear(ready,
                               QRect(static_cast<int>(200 * scale), 0,
                                     static_cast<int>(240 * scale), static_cast<int>(70 * scale)),
                               QColor(0x2D, 0x3A, 0x48), 60),
      200);

  ASSERT_TRUE(xvfb_->Click(window_, static_cast<int>(kButtonX * scale),
                           static_cast<int>(kButtonY * scale)));
  bool started = false;
  const Clock::time_point until = Clock::now() + milliseconds(5000);
  while (!started && Clock::now() < until && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    started = !screen.isNull() && !ButtonShown(screen, scale);
    if (started) Keep(screen, "updating-200-on-800x600");
    std::this_thread::sleep_for(kSampleInterval);
  }
  EXPECT_TRUE(started) << "the click on \"Update\" did not start the update";
}

// The close box while the pad is written: the window asks in a box of its own. Return takes
// the default answer, "No", and the run goes on to the success screen; "y" (Yes) ends the
// program once the run has stopped. (That closing after the run asks nothing, and that "Finished"
// ends the program, the offscreen stories and ReturnRunsTheUpdateAndClosesTheResult show.)
TEST_F(DemoOnXvfb, CloseBoxDuringTheRunAsks) {
  for (const bool closeAnyway : {false, true}) {
    SCOPED_TRACE(closeAnyway ? "Yes" : "No");
    Start("1280x1024x24");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
    ASSERT_TRUE(xvfb_->Key(window_, "Return"));
    ASSERT_TRUE(WaitForScreen(ControlId::Image15, ControlId::Image22, milliseconds(10000)));
    ASSERT_TRUE(xvfb_->RequestClose(window_));

    // The question: a second window with the caption, over the first.
    const std::string caption = std::string(SecondEdition().caption) + " (simulation)";
    unsigned long box = 0;
    const Clock::time_point deadline = Clock::now() + milliseconds(10000);
    while (box == 0 && Clock::now() < deadline) {
      for (unsigned long w : xvfb_->WindowsTitled(caption))
        if (w != window_) box = w;
      if (box == 0) std::this_thread::sleep_for(kSampleInterval);
    }
    ASSERT_NE(box, 0u) << "no question came up";
    EXPECT_TRUE(program_->running());

    if (!closeAnyway) {
      ASSERT_TRUE(xvfb_->Key(box, "Return"));
      const std::optional<Clock::time_point> result =
          WaitForScreen(ControlId::Image17, ControlId::Image23, milliseconds(60000));
      ASSERT_TRUE(result) << "the run did not go on to its success";
      EXPECT_TRUE(program_->running());
      continue;  // closing after the run asks nothing (QtCloseDuringUpdate)
    }
    ASSERT_TRUE(xvfb_->Key(box, "y"));
    const std::optional<int> status = program_->WaitForExit(milliseconds(15000));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  }
}
}  // namespace
}  // namespace padwright
