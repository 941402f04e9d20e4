// padwright-demo as a user runs it on X: its own process on a private X server (Xvfb) of a
// chosen size, the window found by its caption, its place read from the server, its screens read
// back and its buttons pressed with real key presses (xdotool).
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
  void Start(const std::string& screen, const std::vector<std::string>& arguments = {}) {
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
    program_.emplace(
        argv,
        testing::EnvironmentWith(
            {"DISPLAY=" + xvfb_->display(), "XDG_RUNTIME_DIR=" + runtime,
             "LSAN_OPTIONS=suppressions=" PADWRIGHT_LSAN_SUPPRESSIONS ":print_suppressions=0"},
            {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"}),
        dir_ + "/padwright-demo.log");
    // The caption says that this is no real update.
    window_ = xvfb_->FindWindow(std::string(SecondEdition().caption) + " (simulation)",
                                milliseconds(20000));
    ASSERT_NE(window_, 0u) << "no window titled \"" << SecondEdition().caption << " (simulation)\"";
  }

  // Samples the window until it shows `picture` with `strip`; the time it was first seen.
  std::optional<Clock::time_point> WaitForScreen(ControlId picture, ControlId strip,
                                                 milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const QImage screen = xvfb_->Capture(window_);
      if (!screen.isNull() && ShowsPicture(screen, picture) && ShowsPicture(screen, strip))
        return Clock::now();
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

// "Update" pressed with real clicks in the judgement window of an earlier press: the first press
// finds no loader (it slipped away unnoticed) and leaves "Update" up with its judgement due in 5 s;
// the loader comes back and "Update" is clicked again 2 s later. The run must get its own
// judgement, 5 s after its own end: no result screen while it runs or before that, then success.
TEST_F(DemoOnXvfb, SecondPressWithTheLoaderBackGetsItsOwnJudgement) {
  constexpr int kButtonX = 320;
  constexpr int kButtonY = 407;
  Start("1280x1024x24", {"--scenario", "second-press"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image21, milliseconds(15000)));
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
  const Clock::time_point firstPress = Clock::now();
  // No loader: "Updating..." under the ready picture, "Update" still there to be pressed.
  ASSERT_TRUE(WaitForScreen(ControlId::Image13, ControlId::Image22, milliseconds(3000)));

  std::this_thread::sleep_until(firstPress + milliseconds(2000));
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));

  const QColor barFill(0x30, 0x8C, 0xC6);
  bool runSeen = false;
  int lastFill = -1;
  Clock::time_point lastGrowth = Clock::now();
  std::optional<Clock::time_point> success;
  QImage wrongResult;
  const Clock::time_point deadline = Clock::now() + milliseconds(60000);
  while (!success && Clock::now() < deadline && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    if (!screen.isNull()) {
      const Clock::time_point now = Clock::now();
      if (ShowsPicture(screen, ControlId::Image22) &&
          (ShowsPicture(screen, ControlId::Image15) || ShowsPicture(screen, ControlId::Image16)))
        runSeen = true;
      const int fill = testing::ProgressFillEnd(screen, barFill);
      if (fill > lastFill) {
        lastFill = fill;
        lastGrowth = now;
      }
      if (wrongResult.isNull() &&
          (ShowsPicture(screen, ControlId::Image18) || ShowsPicture(screen, ControlId::Image24)))
        wrongResult = screen;
      if (ShowsPicture(screen, ControlId::Image17) && ShowsPicture(screen, ControlId::Image23))
        success = now;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  EXPECT_TRUE(runSeen) << "the second press did not start a run";
  EXPECT_TRUE(wrongResult.isNull()) << "a failure screen came up";
  if (!wrongResult.isNull() && std::getenv("PADWRIGHT_SCREENSHOT_DIR") != nullptr)
    wrongResult.save(QString::fromLocal8Bit(std::getenv("PADWRIGHT_SCREENSHOT_DIR")) +
                     "/second-press-failure.png");
  ASSERT_TRUE(success) << "no success screen";
  EXPECT_GT(lastFill, 400) << "the progress bar did not fill";
  const auto judgedAfterRun =
      std::chrono::duration_cast<milliseconds>(*success - lastGrowth).count();
  EXPECT_GE(judgedAfterRun, 4500) << "judged " << judgedAfterRun << " ms after the run's end";
  EXPECT_LT(judgedAfterRun, 8000) << "judged " << judgedAfterRun << " ms after the run's end";

  std::this_thread::sleep_until(*success + milliseconds(4500));
  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
  const std::optional<int> status = program_->WaitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "\"Finished\" did not end the program";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// The close box while the pad is written: the window asks in a box of its own. Return takes
// the default answer, "No", and the run goes on to the success screen; "y" (Yes) ends the
// program once the run has stopped.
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
      std::this_thread::sleep_until(*result + milliseconds(4500));
      ASSERT_TRUE(xvfb_->RequestClose(window_));  // after the run nothing is asked
    } else {
      ASSERT_TRUE(xvfb_->Key(box, "y"));
    }
    const std::optional<int> status = program_->WaitForExit(milliseconds(15000));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  }
}
}  // namespace
}  // namespace padwright
