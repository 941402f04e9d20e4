// padwright-second as a user runs it on the test machine's real USB and HID stack: its own
// process on a private X server (Xvfb), the loader a USB gadget that tests/vm/stories.sh plugs
// in before this starts, the screens read back from the X server and "Update" and "Finished"
// pressed with real clicks (xdotool). Run inside the test machine only (tests/vm/run.sh).
//
// PADWRIGHT_VM_STORY_DIR: where the program's log and the screens seen are kept.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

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

// A click in the middle of the buttons' common place ("Update", "Finished" and "Done").
bool ClickButton(XvfbServer& xvfb, unsigned long window) {
  const Rect& b = DesignOf(ControlId::BitBtn1).bounds;
  return xvfb.Click(window, b.left + b.width / 2, b.top + b.height / 2);
}

// Under an emulated processor everything is slow: the margins are wide.
constexpr milliseconds kStartTime{60000};
constexpr milliseconds kUpdateTime{180000};
constexpr milliseconds kSampleInterval{200};

std::string StoryDir() {
  const char* dir = std::getenv("PADWRIGHT_VM_STORY_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Samples the window until it shows `picture` with `strip`, or one of the failure's; returns the
// sample that showed either.
QImage WaitForScreen(XvfbServer& xvfb, ChildProcess& program, unsigned long window,
                     ControlId picture, ControlId strip, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  QImage last;
  while (Clock::now() < deadline && program.running()) {
    last = xvfb.Capture(window);
    if (!last.isNull() && ((ShowsPicture(last, picture) && ShowsPicture(last, strip)) ||
                           ShowsPicture(last, ControlId::Image24))) {
      return last;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  return last;
}

TEST(QtWindowOnTheKernel, UpdateSucceeds) {
  const std::string dir = StoryDir();
  XvfbServer xvfb(dir);
  const std::string runtime = dir + "/runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const Clock::time_point started = Clock::now();
  ChildProcess program(
      {PADWRIGHT_SECOND_PROGRAM},
      testing::EnvironmentWith({"DISPLAY=" + xvfb.display(), "XDG_RUNTIME_DIR=" + runtime},
                               {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}),
      dir + "/padwright-second.log");
  const unsigned long window = xvfb.FindWindow(std::string(SecondEdition().caption), kStartTime);
  ASSERT_NE(window, 0u) << "no window titled " << SecondEdition().caption << "\n" << program.Log();

  // The loader is on the bus already: the ready screen.
  const QImage ready =
      WaitForScreen(xvfb, program, window, ControlId::Image13, ControlId::Image21, kStartTime);
  ASSERT_TRUE(ShowsPicture(ready, ControlId::Image13) && ShowsPicture(ready, ControlId::Image21))
      << "no ready screen\n"
      << program.Log();
  std::cout << "the ready screen showed " << Seconds(Clock::now() - started) << " s after the start"
            << std::endl;
  ready.save(QString::fromStdString(dir + "/ready.png"));

  ASSERT_TRUE(ClickButton(xvfb, window));
  const Clock::time_point pressed = Clock::now();
  const QImage result =
      WaitForScreen(xvfb, program, window, ControlId::Image17, ControlId::Image23, kUpdateTime);
  result.save(QString::fromStdString(dir + "/result.png"));
  ASSERT_TRUE(ShowsPicture(result, ControlId::Image17) && ShowsPicture(result, ControlId::Image23))
      << "no success screen\n"
      << program.Log();
  const Clock::time_point seen = Clock::now();
  std::cout << "the success screen showed " << Seconds(seen - pressed)
            << " s after Update was pressed" << std::endl;

  // "Finished", once the pause after the result is over, ends the program.
  std::this_thread::sleep_until(seen + milliseconds(4500));
  ASSERT_TRUE(ClickButton(xvfb, window));
  const std::optional<int> status = program.WaitForExit(milliseconds(20000));
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

}  // namespace
}  // namespace padwright
