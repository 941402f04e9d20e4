// The update command on the real Linux backend, against an emulated loader behind /dev/hidrawN
// (umockdev): waiting for the loader and for the pad's return in poll() on the udev monitor.
// Runs under libumockdev-preload.so.0 (set by the test's environment).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "cli/DeviceWaiter.h"
#include "hid/linux/LinuxDeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright::cli {
namespace {

using padwright::testing::EmulatedHidraw;
using padwright::testing::HidrawTestbed;
using std::chrono::milliseconds;

// The person at the desk: plugs the pad in ISP mode after a while, and when the loader has been
// told to start the firmware, pulls the loader off the bus and (optionally) brings the pad back.
class PadOnHidraw {
 public:
  PadOnHidraw(HidrawTestbed& bed, milliseconds plugAfter, std::optional<milliseconds> returnAfter)
      : bed_(bed), thread_([this, plugAfter, returnAfter] { Run(plugAfter, returnAfter); }) {}
  ~PadOnHidraw() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  PadOnHidraw(const PadOnHidraw&) = delete;
  PadOnHidraw& operator=(const PadOnHidraw&) = delete;

  bool runRequested() {
    const std::lock_guard lock(mutex_);
    return loader_.runRequested();
  }

 private:
  void Run(milliseconds plugAfter, std::optional<milliseconds> returnAfter) {
    std::this_thread::sleep_for(plugAfter);
    EmulatedHidraw& device = bed_.Plug(
        {LoaderVid, LoaderPid}, [this](EmulatedHidraw& self, std::span<const std::uint8_t> r) {
          const std::lock_guard lock(mutex_);
          if (std::optional<Report> reply = loader_.OnRequest(r)) self.QueueReport(*reply);
          if (loader_.runRequested()) changed_.notify_all();
        });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [this] { return stop_ || loader_.runRequested(); });
    if (stop_) return;
    lock.unlock();
    bed_.Unplug(device);
    if (!returnAfter) return;
    std::this_thread::sleep_for(*returnAfter);
    const UsbIdentity pad = GamepadIdentity();
    bed_.Plug({pad.vendorId, pad.productId});
  }

  HidrawTestbed& bed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  sim::EmulatedLoader loader_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(CliOverHidraw, WaitsForTheLoaderAndIsJudgedWhenThePadComesBack) {
  HidrawTestbed bed;
  LinuxDeviceServices os;
  NotificationWaiter waiter(os);
  bed.Plug({0x046D, 0xC52B});  // something else on the bus

  testing::CapturedConsole captured;
  UpdateOptions options;
  options.json = true;
  options.wait = true;
  const auto start = std::chrono::steady_clock::now();
  int code = -1;
  {
    PadOnHidraw pad(bed, milliseconds(300), milliseconds(400));
    code = RunUpdate(os, waiter, captured.console, options);
    EXPECT_TRUE(pad.runRequested());
  }
  const testing::Outcome outcome = captured.Take(code, true);
  EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out;
  EXPECT_NE(outcome.err.find("Waiting for the loader"), std::string::npos);
  EXPECT_EQ(outcome.json["checksum"]["reported"], SecondEdition().expectedChecksum);
  // Judged on the pad's arrival, not at the 5 s deadline.
  const int settled = outcome.json["settleMs"];
  EXPECT_GE(settled, 300);
  EXPECT_LT(settled, 3000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(CliOverHidraw, APadThatStaysAwayIsJudgedAtTheDeadline) {
  HidrawTestbed bed;
  LinuxDeviceServices os;
  NotificationWaiter waiter(os);

  testing::CapturedConsole captured;
  UpdateOptions options;
  options.json = true;
  options.wait = true;
  options.settleMs = 1000;
  int code = -1;
  {
    PadOnHidraw pad(bed, milliseconds(0), std::nullopt);
    code = RunUpdate(os, waiter, captured.console, options);
  }
  const testing::Outcome outcome = captured.Take(code, true);
  EXPECT_EQ(outcome.code, kExitPadNotBack) << outcome.out;
  EXPECT_TRUE(outcome.json["verdict"]);
  EXPECT_TRUE(outcome.json["loaderGone"]);
  EXPECT_FALSE(outcome.json["padBack"]);
  const int settled = outcome.json["settleMs"];
  EXPECT_GE(settled, 1000);
  EXPECT_LT(settled, 1500);
}

// A loader that goes quiet in the middle of programming, and is pulled while the command waits
// for the reply it will never send.
class QuietLoaderOnHidraw {
 public:
  QuietLoaderOnHidraw(HidrawTestbed& bed, padwright::testing::HidrawNode node, unsigned answered)
      : answered_(answered) {
    device_ = &bed.Plug(padwright::testing::HidrawDeviceSetup(LoaderVid, LoaderPid).Node(node),
                        [this](EmulatedHidraw& self, std::span<const std::uint8_t> r) {
                          const std::lock_guard lock(mutex_);
                          ++requests_;
                          if (requests_ > answered_) {
                            quiet_.notify_all();
                            return;
                          }
                          if (std::optional<Report> reply = loader_.OnRequest(r))
                            self.QueueReport(*reply);
                        });
  }

  // Waits until a request went unanswered, lets the command wait on it, and pulls the loader.
  // Returns when it was pulled.
  std::chrono::steady_clock::time_point PullWhileWaited(HidrawTestbed& bed) {
    {
      std::unique_lock lock(mutex_);
      quiet_.wait_for(lock, std::chrono::seconds(60), [this] { return requests_ > answered_; });
    }
    std::this_thread::sleep_for(milliseconds(500));
    const auto pulled = std::chrono::steady_clock::now();
    bed.Unplug(*device_);
    return pulled;
  }

 private:
  unsigned answered_;
  EmulatedHidraw* device_ = nullptr;
  std::mutex mutex_;
  std::condition_variable quiet_;
  sim::EmulatedLoader loader_;
  unsigned requests_ = 0;
};

class CliPulledOverHidraw : public ::testing::TestWithParam<padwright::testing::HidrawNode> {};

// The kernel's node hangs up when its device goes; a node that does not (the FIFO) leaves only
// udev's removal to tell. Either way the command stops at once, not after the read's 20 s.
TEST_P(CliPulledOverHidraw, FailsWithinASecondOfThePull) {
  HidrawTestbed bed;
  LinuxDeviceServices os;
  NotificationWaiter waiter(os);
  QuietLoaderOnHidraw loader(bed, GetParam(), 200);

  testing::CapturedConsole captured;
  UpdateOptions options;
  options.json = true;
  std::chrono::steady_clock::time_point pulled;
  std::thread puller([&] { pulled = loader.PullWhileWaited(bed); });
  const int code = RunUpdate(os, waiter, captured.console, options);
  const auto ended = std::chrono::steady_clock::now();
  puller.join();

  const testing::Outcome outcome = captured.Take(code, true);
  EXPECT_EQ(outcome.code, kExitProgramFailed) << outcome.out;
  EXPECT_LT(ended - pulled, std::chrono::seconds(1))
      << std::chrono::duration_cast<milliseconds>(ended - pulled).count() << " ms after the pull";
}

INSTANTIATE_TEST_SUITE_P(Nodes, CliPulledOverHidraw,
                         ::testing::Values(padwright::testing::HidrawNode::Terminal,
                                           padwright::testing::HidrawNode::Fifo),
                         [](const auto& p) {
                           return p.param == padwright::testing::HidrawNode::Terminal
                                      ? std::string("Terminal")
                                      : std::string("Fifo");
                         });

}  // namespace
}  // namespace padwright::cli
