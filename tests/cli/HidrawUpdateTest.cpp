// The update command on the real Linux backend, against an emulated loader behind /dev/hidrawN
// (umockdev): waiting for the loader and for the pad's return in poll() on the udev monitor.
// Runs under libumockdev-preload.so.0 (set by the test's environment).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "cli/DeviceWaiters.h"
#include "hid/linux/LinuxDeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright::cli {
namespace {

using padwright::testing::EmulatedHidraw;
using padwright::testing::HidrawDeviceSetup;
using padwright::testing::HidrawTestbed;
using std::chrono::milliseconds;

// The person at the desk: plugs the pad in ISP mode after a while, and when the loader has been
// told to start the firmware, pulls the loader off the bus and (optionally) brings the pad back.
class PadOnHidraw {
 public:
  // `plugged` sees each device right after it is plugged in (loader and pad).
  PadOnHidraw(HidrawTestbed& bed, milliseconds plugAfter, std::optional<milliseconds> returnAfter,
              std::function<void(EmulatedHidraw&)> plugged = {})
      : bed_(bed),
        plugged_(std::move(plugged)),
        thread_([this, plugAfter, returnAfter] { Run(plugAfter, returnAfter); }) {}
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
    if (plugged_) plugged_(device);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [this] { return stop_ || loader_.runRequested(); });
    if (stop_) return;
    lock.unlock();
    bed_.Unplug(device);
    if (!returnAfter) return;
    std::this_thread::sleep_for(*returnAfter);
    const UsbIdentity pad = GamepadIdentity();
    // The pad comes back in the socket the loader left.
    EmulatedHidraw& back =
        bed_.Plug(HidrawDeviceSetup(pad.vendorId, pad.productId).Port(device.port()));
    if (plugged_) plugged_(back);
  }

  HidrawTestbed& bed_;
  std::function<void(EmulatedHidraw&)> plugged_;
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

// Two loaders on two USB ports: list names both ports, update without --device refuses with the
// candidates, and with --device it updates that loader and waits for the pad on its port.
TEST(CliOverHidraw, TwoLoadersOnTwoPortsAreChosenByPort) {
  HidrawTestbed bed;
  LinuxDeviceServices services;
  NotificationWaiter waiter(services);
  EmulatedHidraw& other = bed.Plug(HidrawDeviceSetup(LoaderVid, LoaderPid).Port("3-1"));

  testing::CapturedConsole listed;
  EXPECT_EQ(RunList(services, listed.console, ListOptions{}), kExitSuccess);
  EXPECT_NE(listed.out.str().find(other.devnode() + "  3-1  0416:a316  loader"), std::string::npos)
      << listed.out.str();

  std::promise<std::string> loaderPort;
  std::optional<std::string> updatedPort;
  {
    PadOnHidraw pad(bed, milliseconds(0), milliseconds(300), [&](EmulatedHidraw& device) {
      if (device.setup().productId == LoaderPid) loaderPort.set_value(device.port());
    });
    updatedPort = loaderPort.get_future().get();

    testing::CapturedConsole refused;
    UpdateOptions options;
    EXPECT_EQ(RunUpdate(services, waiter, refused.console, options), kExitUsage);
    EXPECT_NE(refused.err.str().find("3-1"), std::string::npos) << refused.err.str();
    EXPECT_NE(refused.err.str().find(*updatedPort), std::string::npos) << refused.err.str();
    EXPECT_FALSE(pad.runRequested());

    testing::CapturedConsole captured;
    options.json = true;
    options.device = *updatedPort;
    const int code = RunUpdate(services, waiter, captured.console, options);
    const testing::Outcome outcome = captured.Take(code, true);
    EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.json["port"], *updatedPort);
    EXPECT_TRUE(pad.runRequested());
  }
  EXPECT_TRUE(other.Writes().empty()) << "the other loader was not spoken to";
}

// Lets every user reach the testbed (its sysfs, its nodes' links and the sockets behind the
// emulated nodes); the nodes themselves keep their modes.
void OpenTestbedToEveryone(const HidrawTestbed& bed) {
  namespace fs = std::filesystem;
  const fs::path root = bed.rootDir();
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(root / "ioctl")) {
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(root / "ioctl", fs::perms::all, fs::perm_options::add);
}

// What stands behind an emulated node (a pseudo-terminal, root's and closed to others).
std::string NodeTarget(const HidrawTestbed& bed, const EmulatedHidraw& device) {
  return std::filesystem::read_symlink(bed.rootDir() + device.devnode()).string();
}

struct CliRun {
  int code = -1;
  std::string err;
};

// padwright-cli as the unprivileged user "nobody", on the testbed (the preload library and
// UMOCKDEV_DIR come with the environment).
CliRun RunCliAsNobody(const std::string& arguments) {
  const std::string errPath =
      (std::filesystem::temp_directory_path() / ("padwright-nobody-" + std::to_string(::getpid())))
          .string();
  const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                              std::string(PADWRIGHT_CLI_BINARY) + " " + arguments +
                              " >/dev/null 2>" + errPath;
  const int status = std::system(command.c_str());
  CliRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream file(errPath);
  std::stringstream text;
  text << file.rdbuf();
  run.err = text.str();
  std::filesystem::remove(errPath);
  return run;
}

// A user who may not open the loader's node is told which node, why and how to fix it; once the
// node is open to them (the rule installed, the pad plugged in again) the update goes through.
TEST(CliOverHidraw, AnUnprivilegedUserIsToldHowToGetAccess) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run the command as another user";
  }
  HidrawTestbed bed;
  std::promise<std::pair<std::string, std::string>> loaderPlugged;  // the node and its target
  PadOnHidraw pad(bed, milliseconds(0), milliseconds(300), [&](EmulatedHidraw& device) {
    OpenTestbedToEveryone(bed);
    if (device.setup().productId == LoaderPid) {
      loaderPlugged.set_value({device.devnode(), NodeTarget(bed, device)});
    } else {
      // The pad's node is readable for the judgement, as the rule makes it.
      std::filesystem::permissions(NodeTarget(bed, device), std::filesystem::perms::all,
                                   std::filesystem::perm_options::add);
    }
  });
  const auto [loaderNode, loaderTarget] = loaderPlugged.get_future().get();

  const CliRun denied = RunCliAsNobody("update");
  EXPECT_EQ(denied.code, kExitNoAccess) << denied.err;
  EXPECT_NE(denied.err.find(loaderNode), std::string::npos) << denied.err;
  EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
  EXPECT_NE(denied.err.find("70-padwright.rules"), std::string::npos) << denied.err;
  EXPECT_FALSE(pad.runRequested());

  std::filesystem::permissions(loaderTarget, std::filesystem::perms::all,
                               std::filesystem::perm_options::add);
  const CliRun granted = RunCliAsNobody("update --settle 5");
  EXPECT_EQ(granted.code, kExitSuccess) << granted.err;
  EXPECT_TRUE(pad.runRequested());
}

}  // namespace
}  // namespace padwright::cli
