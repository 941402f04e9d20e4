// padwright-second as a user runs it: its own process on a private X server (Xvfb), the loader
// and the pad emulated behind real /dev/hidrawN nodes (umockdev), the screens read back from the
// X server and "Update", "Finished" and "Done" pressed with real clicks (xdotool).
//
// This process runs under libumockdev-preload (the ctest entry sets that up) and owns the
// emulated devices; the program runs under the same preload with the testbed's directory, so its
// udev enumeration, its udev monitor and its hidraw reads and writes all reach them.
//
// With PADWRIGHT_SCREENSHOT_DIR set, the screens seen are saved there as PNG files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "editions/EditionProfile.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"
#include "tests/qt/ScreenCheck.h"
#include "tests/qt/X11Session.h"

namespace padwright {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::EmulatedHidraw;
using testing::HidrawTestbed;
using testing::ShowsPicture;
using testing::XvfbServer;

constexpr int kButtonX = 320;
constexpr int kButtonY = 407;
constexpr milliseconds kSampleInterval{50};
const std::initializer_list<ControlId> kWaitingFrames{ControlId::Image10, ControlId::Image11,
                                                      ControlId::Image12};
const std::initializer_list<ControlId> kUpdatingFrames{ControlId::Image13, ControlId::Image15,
                                                       ControlId::Image16};

// A button's text is drawn in the highlight colour, blue on every style the window gets here.
bool ButtonShown(const QImage& screen) {
  int blue = 0;
  for (int y = 391; y < 423; ++y)
    for (int x = 256; x < 384; ++x) {
      const QRgb c = screen.pixel(x, y);
      if (qBlue(c) - qRed(c) > 80) ++blue;
    }
  return blue > 30;
}

// The emulated loader behind its hidraw node, answering at the pace of a real one: a request
// goes out in one 1 ms frame of its full-speed interrupt endpoint and the reply comes back in
// the next.
class LoaderSide {
 public:
  explicit LoaderSide(const EditionProfile& edition) : loader_(Config(edition)) {}

  void OnWrite(EmulatedHidraw& device, std::span<const std::uint8_t> report) {
    std::this_thread::sleep_for(milliseconds(2));
    if (quiet_) {
      ++unanswered_;
      return;
    }
    std::optional<Report> reply;
    {
      const std::lock_guard lock(mutex_);
      reply = loader_.OnRequest(report);
      if (loader_.runRequested()) runRequested_ = true;
    }
    ++requests_;
    if (reply) device.QueueReport(*reply);
  }

  unsigned requests() const { return requests_; }
  bool runRequested() const { return runRequested_; }
  // From now on the loader takes requests but answers none.
  void FallQuiet() { quiet_ = true; }
  unsigned unanswered() const { return unanswered_; }

 private:
  static sim::LoaderConfig Config(const EditionProfile& edition) {
    sim::LoaderConfig config;
    config.enciphered = edition.enciphered;
    return config;
  }

  std::mutex mutex_;
  sim::EmulatedLoader loader_;
  std::atomic<unsigned> requests_{0};
  std::atomic<bool> runRequested_{false};
  std::atomic<bool> quiet_{false};
  std::atomic<unsigned> unanswered_{0};
};

class SecondEditionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/padwright-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    xvfb_ = std::make_unique<XvfbServer>(dir_);
    bed_ = std::make_unique<HidrawTestbed>();
    // Something else on the bus, as on any desktop.
    bed_->Plug({0x046D, 0xC52B});
  }

  void TearDown() override {
    if (HasFailure() && program_) std::cerr << "padwright-second said:\n" << program_->Log();
    program_.reset();
    bed_.reset();
    xvfb_.reset();
    // Kept for a look when something went wrong.
    if (HasFailure()) {
      std::cerr << "logs in " << dir_ << '\n';
    } else if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  void StartProgram() {
    const std::string runtime = dir_ + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    program_.emplace(
        std::vector<std::string>{PADWRIGHT_SECOND_PROGRAM},
        testing::EnvironmentWith(
            {"DISPLAY=" + xvfb_->display(), "LD_PRELOAD=" PADWRIGHT_UMOCKDEV_PRELOAD,
             "UMOCKDEV_DIR=" + bed_->rootDir(), "XDG_RUNTIME_DIR=" + runtime,
             // For a sanitizer build: what Qt's libraries keep to the end.
             "LSAN_OPTIONS=suppressions=" PADWRIGHT_LSAN_SUPPRESSIONS ":print_suppressions=0"},
            {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}),
        dir_ + "/padwright-second.log");
    window_ = xvfb_->FindWindow(std::string(SecondEdition().caption), milliseconds(20000));
    ASSERT_NE(window_, 0u) << "no window titled " << SecondEdition().caption;
  }

  // Samples the window until it shows one of `pictures` with `strip` (and a button, when one is
  // asked for); `each` sees every sample on the way. Returns the sample that showed it.
  QImage WaitForScreen(std::initializer_list<ControlId> pictures, ControlId strip,
                       std::optional<bool> button, milliseconds timeout,
                       const std::function<void(const QImage&)>& each = {}) {
    const Clock::time_point deadline = Clock::now() + timeout;
    QImage last;
    for (;;) {
      last = xvfb_->Capture(window_);
      if (!last.isNull()) {
        if (each) each(last);
        bool picture = false;
        for (ControlId p : pictures) picture = picture || ShowsPicture(last, p);
        if (picture && ShowsPicture(last, strip) && (!button || ButtonShown(last) == *button))
          return last;
      }
      if (Clock::now() >= deadline || !program_->running()) break;
      std::this_thread::sleep_for(kSampleInterval);
    }
    Keep(last, "timed-out");
    ADD_FAILURE() << "the screen with " << DesignOf(strip).name << " did not come up"
                  << (program_->running() ? "" : " (the program has ended)");
    return QImage();
  }

  void Keep(const QImage& screen, const std::string& name) {
    const char* dir = std::getenv("PADWRIGHT_SCREENSHOT_DIR");
    if (dir != nullptr && !screen.isNull())
      screen.save(QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(name) + ".png");
  }

  // Clicks the result button once the four-second pause after the result is over, and expects
  // the program to end.
  void FinishWithResultButton(Clock::time_point resultSeen) {
    // Inside the pause a click is dropped.
    ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
    EXPECT_FALSE(program_->WaitForExit(milliseconds(500))) << "the pause took a click";
    std::this_thread::sleep_until(resultSeen + milliseconds(4500));
    ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
    const std::optional<int> status = program_->WaitForExit(milliseconds(10000));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  }

  // From the ready screen: a click on "Update", then until the loader has had `count` requests.
  void ClickUpdateAndWaitForRequests(const LoaderSide& side, std::size_t count) {
    WaitForScreen({ControlId::Image13}, ControlId::Image21, true, milliseconds(10000));
    ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));
    const Clock::time_point deadline = Clock::now() + milliseconds(30000);
    while (side.requests() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(kSampleInterval);
    ASSERT_GE(side.requests(), count);
  }

  const EditionProfile& edition_ = SecondEdition();
  std::string dir_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<HidrawTestbed> bed_;
  std::optional<ChildProcess> program_;
  unsigned long window_ = 0;
};

TEST_F(SecondEditionEndToEnd, UpdateSucceedsWhenThePadComesBack) {
  StartProgram();
  WaitForScreen(kWaitingFrames, ControlId::Image20, false, milliseconds(10000));
  // The animation runs: the instructions' first frame comes round within a second.
  Keep(WaitForScreen({ControlId::Image10}, ControlId::Image20, false, milliseconds(3000)),
       "waiting");

  // The pad plugged in loader mode.
  LoaderSide side(edition_);
  EmulatedHidraw& loader = bed_->Plug(
      {LoaderVid, LoaderPid},
      [&side](EmulatedHidraw& d, std::span<const std::uint8_t> r) { side.OnWrite(d, r); });
  Keep(WaitForScreen({ControlId::Image13}, ControlId::Image21, true, milliseconds(10000)), "ready");

  ASSERT_TRUE(xvfb_->Click(window_, kButtonX, kButtonY));

  // The run: the strip says "Updating...", the bar fills up, the chevrons move.
  std::set<int> fills;
  std::set<ControlId> frames;
  QImage updating;
  const Clock::time_point deadline = Clock::now() + milliseconds(60000);
  while (!side.runRequested() && Clock::now() < deadline && program_->running()) {
    const QImage screen = xvfb_->Capture(window_);
    if (ShowsPicture(screen, ControlId::Image22)) {
      const int fill = testing::ProgressFillEnd(screen, QColor(0x30, 0x8C, 0xC6));
      if (fill > 0) fills.insert(fill);
      for (ControlId f : kUpdatingFrames)
        if (ShowsPicture(screen, f)) frames.insert(f);
      // For the pictures: both chevrons showing, the bar well on its way.
      if (updating.isNull() && fill > 200 && ShowsPicture(screen, ControlId::Image16))
        updating = screen;
    }
    std::this_thread::sleep_for(kSampleInterval);
  }
  ASSERT_TRUE(side.runRequested()) << "the loader never got RunAprom";
  EXPECT_GE(fills.size(), 5u) << "the progress bar was seen at too few places";
  EXPECT_GT(*fills.rbegin() - *fills.begin(), 200) << "the progress bar hardly moved";
  EXPECT_TRUE(frames.contains(ControlId::Image15) || frames.contains(ControlId::Image16))
      << "the updating animation never moved";
  Keep(updating, "updating");

  // RunAprom: the loader leaves the bus and the pad comes back under its own identity.
  bed_->Unplug(loader);
  std::this_thread::sleep_for(milliseconds(1000));
  bed_->Plug({GamepadIdentity().vendorId, GamepadIdentity().productId});

  const QImage success =
      WaitForScreen({ControlId::Image17}, ControlId::Image23, true, milliseconds(15000));
  const Clock::time_point seen = Clock::now();
  Keep(success, "success");
  FinishWithResultButton(seen);
}

TEST_F(SecondEditionEndToEnd, PadPulledDuringTheRunFails) {
  LoaderSide side(edition_);
  EmulatedHidraw& loader = bed_->Plug(
      {LoaderVid, LoaderPid},
      [&side](EmulatedHidraw& d, std::span<const std::uint8_t> r) { side.OnWrite(d, r); });
  StartProgram();
  ClickUpdateAndWaitForRequests(side, 300);
  if (HasFatalFailure()) return;
  bed_->Unplug(loader);

  // The run fails at its next exchange (the node is dead before udev tells of the removal, so
  // the removal usually finds the run over and changes nothing); five seconds later, failure.
  const QImage failure =
      WaitForScreen({ControlId::Image18}, ControlId::Image24, true, milliseconds(15000));
  const Clock::time_point seen = Clock::now();
  Keep(failure, "failure");
  EXPECT_FALSE(side.runRequested()) << "RunAprom after a failed run";
  FinishWithResultButton(seen);
}

// The loader pulled while the program waits for a reply that has not come: the OS's word that it
// is gone ends the wait there, not the read's 20 s time-out, and the failure screen shows once the
// five-second judgement is over. The window keeps painting while it waits: a part of it that
// another window covered is drawn again.
TEST_F(SecondEditionEndToEnd, PadPulledWhileAReplyIsAwaitedFailsWithinSixSeconds) {
  LoaderSide side(edition_);
  EmulatedHidraw& loader = bed_->Plug(
      {LoaderVid, LoaderPid},
      [&side](EmulatedHidraw& d, std::span<const std::uint8_t> r) { side.OnWrite(d, r); });
  StartProgram();
  ClickUpdateAndWaitForRequests(side, 300);
  if (HasFatalFailure()) return;
  side.FallQuiet();
  const Clock::time_point deadline = Clock::now() + milliseconds(5000);
  while (side.unanswered() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_GT(side.unanswered(), 0u);

  // A second into the wait another window covers this one and goes: the updating screen is
  // painted again while the wait goes on.
  std::this_thread::sleep_for(milliseconds(1000));
  ASSERT_TRUE(xvfb_->CoverAndUncover(window_));
  const QImage waiting =
      WaitForScreen(kUpdatingFrames, ControlId::Image22, std::nullopt, milliseconds(1000));
  EXPECT_FALSE(waiting.isNull()) << "not painted again while it waited";
  Keep(waiting, "painted-while-waiting");

  const Clock::time_point pulled = Clock::now();
  bed_->Unplug(loader);
  const QImage failure =
      WaitForScreen({ControlId::Image18}, ControlId::Image24, true, milliseconds(25000));
  const Clock::time_point seen = Clock::now();
  Keep(failure, "failure-while-waiting");
  EXPECT_LT(seen - pulled, milliseconds(6000))
      << std::chrono::duration_cast<milliseconds>(seen - pulled).count() << " ms after the pull";
  EXPECT_FALSE(side.runRequested()) << "RunAprom after a failed run";
  FinishWithResultButton(seen);
}

// The close box in the middle of programming: the session is ended on the spot (RunAprom goes
// out), the run fails at its next exchange and the program ends.
TEST_F(SecondEditionEndToEnd, CloseBoxDuringTheRunEndsTheProgram) {
  LoaderSide side(edition_);
  bed_->Plug({LoaderVid, LoaderPid},
             [&side](EmulatedHidraw& d, std::span<const std::uint8_t> r) { side.OnWrite(d, r); });
  StartProgram();
  ClickUpdateAndWaitForRequests(side, 300);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(side.runRequested());

  ASSERT_TRUE(xvfb_->RequestClose(window_));
  // The window asks first, in a box with its caption; "y" answers Yes.
  unsigned long box = 0;
  const Clock::time_point deadline = Clock::now() + milliseconds(10000);
  while (box == 0 && Clock::now() < deadline) {
    for (unsigned long w : xvfb_->WindowsTitled(std::string(edition_.caption)))
      if (w != window_) box = w;
    if (box == 0) std::this_thread::sleep_for(kSampleInterval);
  }
  ASSERT_NE(box, 0u) << "no question came up";
  EXPECT_FALSE(side.runRequested()) << "the run waits while the window asks";
  ASSERT_TRUE(xvfb_->Key(box, "y"));
  const std::optional<int> status = program_->WaitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_TRUE(side.runRequested()) << "closing ends the session with RunAprom";
}

}  // namespace
}  // namespace padwright
