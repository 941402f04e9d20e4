// The Linux adapter against emulated hidraw interfaces: real /dev nodes, libudev enumeration and
// uevents, one report per write() and read().
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hid/HidDiscovery.h"
#include "hid/linux/LinuxDeviceServices.h"
#include "hid/linux/SysfsHidraw.h"
#include "testing/HidrawTestbed.h"
#include "tests/support/PrintByName.h"

namespace padwright {
namespace {

using testing::EchoReport;
using testing::EmulatedHidraw;
using testing::HidrawDeviceSetup;
using testing::HidrawTestbed;

constexpr std::uint16_t kLoaderVid = 0x0416;
constexpr std::uint16_t kLoaderPid = 0xA316;

std::chrono::milliseconds CpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds Since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

Report RequestWithPattern(std::uint8_t seed) {
  Report r{};
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + i);
  return r;
}

std::string ToString(const DeviceEvent& e) {
  return std::to_string(static_cast<int>(e.change)) + "/" +
         std::to_string(static_cast<int>(e.deviceClass)) + "/" + e.path;
}

std::vector<std::string> ToStrings(const std::vector<DeviceEvent>& events) {
  std::vector<std::string> out;
  for (const DeviceEvent& e : events) out.push_back(ToString(e));
  return out;
}

// Collects events until `count` arrived or the monitor stays quiet for `quietMs`.
std::vector<DeviceEvent> CollectEvents(DeviceNotifications& notifications, std::size_t count,
                                       int quietMs = 2000) {
  std::vector<DeviceEvent> events;
  while (events.size() < count) {
    pollfd p{notifications.PollFd(), POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    for (DeviceEvent& e : notifications.TakePending()) events.push_back(std::move(e));
  }
  return events;
}

class LinuxAdapterTest : public ::testing::Test {
 protected:
  // The testbed comes first: it redirects /sys and /dev before libudev looks at them, and it
  // goes last.
  HidrawTestbed bed_;
  LinuxDeviceServices services_;
};

TEST(ParseHidIdTest, AcceptsTheKernelFormatOnly) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
  };
  const Case cases[] = {
      {"0003:00000416:0000A316", std::pair{0x0416, 0xA316}},
      {"0003:0000046D:0000c52b", std::pair{0x046D, 0xC52B}},
      {"0005:0000FFFF:00000000", std::pair{0xFFFF, 0x0000}},
      {"0003:00010416:0000A316", std::nullopt},  // vendor beyond 16 bits
      {"0003:00000416", std::nullopt},           // product missing
      {"0003:00000416:0000A316:0", std::nullopt},
      {"0003::0000A316", std::nullopt},
      {"0003:0x000416:0000A316", std::nullopt},
      {"0003:00000416:0000A31G", std::nullopt},
      {"0003:000000416:0000A316", std::nullopt},  // nine digits
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<HidAttributes> parsed = ParseHidId(c.text);
    ASSERT_EQ(parsed.has_value(), c.ids.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->vendorId, c.ids->first);
      EXPECT_EQ(parsed->productId, c.ids->second);
    }
  }
}

TEST_F(LinuxAdapterTest, ListsEveryHidrawNodeOrderedByNumber) {
  bed_.Plug(HidrawDeviceSetup(0x046D, 0xC52B).Number(10));
  bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid).Number(2));
  bed_.Plug(HidrawDeviceSetup(0x0416, 0x7390).Number(1));

  EXPECT_EQ(services_.ListHidInterfaces(),
            (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw10"}));
}

TEST_F(LinuxAdapterTest, EachListIsAFreshSnapshot) {
  EXPECT_TRUE(services_.ListHidInterfaces().empty());

  EmulatedHidraw& first = bed_.Plug({kLoaderVid, kLoaderPid});
  EXPECT_EQ(services_.ListHidInterfaces(), std::vector<std::string>{first.devnode()});

  bed_.Unplug(first);
  EXPECT_TRUE(services_.ListHidInterfaces().empty());

  EmulatedHidraw& again = bed_.Plug({kLoaderVid, kLoaderPid});
  EXPECT_NE(again.devnode(), first.devnode());
  EXPECT_EQ(services_.ListHidInterfaces(), std::vector<std::string>{again.devnode()});
}

// The identity comes from HIDIOCGRAWINFO, and from the hid parent's HID_ID where that fails.
TEST_F(LinuxAdapterTest, AttributesFromTheIoctlOrElseFromUdev) {
  struct Case {
    const char* what;
    HidrawDeviceSetup setup;
    bool identified;
  };
  const Case cases[] = {
      {"ioctl, no HID_ID", HidrawDeviceSetup(kLoaderVid, kLoaderPid).NoHidId(), true},
      {"HID_ID, ioctl fails", HidrawDeviceSetup(kLoaderVid, kLoaderPid).FailRawInfo(), true},
      {"other device through the ioctl", HidrawDeviceSetup(0x046D, 0xC52B).NoHidId(), true},
      {"other device through HID_ID", HidrawDeviceSetup(0x8086, 0xFFFF).FailRawInfo(), true},
      {"neither", HidrawDeviceSetup(1, 2).FailRawInfo().NoHidId(), false},
  };
  for (const Case& c : cases) bed_.Plug(c.setup);

  const std::vector<std::string> paths = services_.ListHidInterfaces();
  ASSERT_EQ(paths.size(), std::size(cases));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::unique_ptr<HidConnection> connection = services_.Open(paths[i]);
    ASSERT_NE(connection, nullptr) << paths[i];
    const std::optional<HidAttributes> attributes = connection->GetAttributes();
    ASSERT_EQ(attributes.has_value(), cases[i].identified);
    if (attributes) {
      EXPECT_EQ(attributes->vendorId, cases[i].setup.vendorId);
      EXPECT_EQ(attributes->productId, cases[i].setup.productId);
    }
  }
}

TEST_F(LinuxAdapterTest, OpenFailsForAMissingNode) {
  EXPECT_EQ(services_.Open("/dev/hidraw77"), nullptr);
  EXPECT_EQ(services_.Open(""), nullptr);
  const OpenResult missing = services_.OpenInterface("/dev/hidraw77");
  EXPECT_EQ(missing.connection, nullptr);
  EXPECT_EQ(missing.error.code, ENOENT);
  EXPECT_FALSE(missing.error.text.empty());
}

// Two loaders on different USB ports: the list tells each one's identity (from sysfs, also where
// the ioctl would fail) and port without opening, and discovery takes the one a port names.
TEST_F(LinuxAdapterTest, TwoLoadersOnTwoPortsAreToldApartWithoutOpening) {
  bed_.Plug(HidrawDeviceSetup(0x046D, 0xC52B));
  const EmulatedHidraw& first = bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid).FailRawInfo());
  const EmulatedHidraw& second = bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid));
  bed_.Plug(HidrawDeviceSetup(1, 2).NoHidId());

  const std::vector<HidInterface> list = services_.DescribeHidInterfaces();
  ASSERT_EQ(list.size(), 4u);
  const std::string ports[] = {"1-1", "1-2", "1-3", "1-4"};
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].port, ports[i]) << i;
  ASSERT_TRUE(list[1].identity && list[2].identity);
  EXPECT_EQ(list[1].identity->productId, kLoaderPid);
  EXPECT_EQ(list[0].identity->vendorId, 0x046D);
  EXPECT_FALSE(list[3].identity.has_value()) << "no HID_ID: only an open node tells";

  const Discovery firstFound = LocateHidDevice(services_, kLoaderVid, kLoaderPid);
  EXPECT_EQ(firstFound.where.path, first.devnode());
  const Discovery byPort = LocateHidDevice(services_, kLoaderVid, kLoaderPid, {"1-3", {}});
  ASSERT_NE(byPort.connection, nullptr);
  EXPECT_EQ(byPort.where.path, second.devnode());
  EXPECT_EQ(byPort.where.port, "1-3");
  EXPECT_EQ(ListMatchingDevices(services_, kLoaderVid, kLoaderPid).size(), 2u);
}

// An interface whose identity sysfs does not tell and that cannot be opened may be anything: it is
// passed over, never reported as a loader this user cannot open. One that sysfs names the loader
// is reported so.
TEST_F(LinuxAdapterTest, AnUnopenableInterfaceOfUnknownIdentityIsNoInaccessibleLoader) {
  const EmulatedHidraw& unknown = bed_.Plug(HidrawDeviceSetup(0x1234, 0x5678).NoHidId());
  // Its node gone from /dev, the interface stays in sysfs and cannot be opened.
  ASSERT_EQ(::unlink((bed_.rootDir() + unknown.devnode()).c_str()), 0);
  ASSERT_EQ(services_.OpenInterface(unknown.devnode()).error.code, ENOENT);

  Discovery found = LocateHidDevice(services_, kLoaderVid, kLoaderPid);
  EXPECT_EQ(found.connection, nullptr);
  EXPECT_FALSE(found.inaccessible.has_value()) << found.inaccessible->where.path;
  EXPECT_TRUE(ListMatchingDevices(services_, kLoaderVid, kLoaderPid).empty());

  const EmulatedHidraw& loader = bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid));
  ASSERT_EQ(::unlink((bed_.rootDir() + loader.devnode()).c_str()), 0);
  found = LocateHidDevice(services_, kLoaderVid, kLoaderPid);
  EXPECT_EQ(found.connection, nullptr);
  ASSERT_TRUE(found.inaccessible.has_value());
  EXPECT_EQ(found.inaccessible->where.path, loader.devnode());
  EXPECT_EQ(found.inaccessible->where.port, loader.port());
  EXPECT_EQ(found.inaccessible->error.code, ENOENT);
  const std::vector<MatchingDevice> matching =
      ListMatchingDevices(services_, kLoaderVid, kLoaderPid);
  ASSERT_EQ(matching.size(), 1u);
  EXPECT_EQ(matching[0].where.path, loader.devnode());
}

// Both on a node whose every call the emulator answers one at a time and on a direct terminal,
// a byte stream underneath whose boundaries only the program's reads keep.
class BoundariesOnNode : public LinuxAdapterTest,
                         public ::testing::WithParamInterface<testing::HidrawNode> {};

TEST_P(BoundariesOnNode, ReportsKeepTheirBoundariesBothWays) {
  EmulatedHidraw& loader = bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid).Node(GetParam()),
                                     [](EmulatedHidraw& device, std::span<const std::uint8_t> r) {
                                       // Two replies per request: the payload, then it inverted.
                                       EchoReport(device, r);
                                       std::vector<std::uint8_t> inverted(r.begin() + 1, r.end());
                                       for (std::uint8_t& b : inverted) b = ~b;
                                       device.QueueInput(inverted);
                                     });
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  const Report request = RequestWithPattern(0x40);
  const IoResult written = connection->Write(request, 1000);
  EXPECT_EQ(written.status, IoStatus::Completed);
  EXPECT_EQ(written.bytes, kReportSize);

  Report reply{};
  reply.fill(0xEE);
  IoResult read = connection->Read(reply, 1000);
  ASSERT_EQ(read.status, IoStatus::Completed);
  EXPECT_EQ(read.bytes, kReportSize);
  EXPECT_EQ(reply, request);  // report ID 0 in front of the echoed payload
  // The answer came, so the device has taken the report (a direct terminal takes it on a thread
  // of its own, after the write returned).
  ASSERT_EQ(loader.Writes().size(), 1u);
  EXPECT_EQ(loader.Writes()[0], std::vector<std::uint8_t>(request.begin(), request.end()));

  reply.fill(0xEE);
  read = connection->Read(reply, 1000);
  ASSERT_EQ(read.status, IoStatus::Completed);
  EXPECT_EQ(read.bytes, kReportSize);
  EXPECT_EQ(reply[0], 0);
  for (std::size_t i = 1; i < kReportSize; ++i) {
    EXPECT_EQ(reply[i], static_cast<std::uint8_t>(~request[i])) << "byte " << i;
  }

  EXPECT_EQ(connection->Read(reply, 50).status, IoStatus::TimedOut);
  EXPECT_EQ(loader.PendingInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Nodes, BoundariesOnNode,
                         ::testing::Values(testing::HidrawNode::Terminal,
                                           testing::HidrawNode::DirectTerminal),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

TEST_F(LinuxAdapterTest, AShortInputReportKeepsItsLength) {
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  const std::vector<std::uint8_t> shortReport(63, 0x5A);
  loader.QueueInput(shortReport);
  Report reply{};
  const IoResult read = connection->Read(reply, 1000);
  ASSERT_EQ(read.status, IoStatus::Completed);
  EXPECT_EQ(read.bytes, 64u);
  EXPECT_EQ(reply[0], 0);
  EXPECT_EQ(reply[63], 0x5A);
}

TEST_F(LinuxAdapterTest, AReadWithNothingQueuedTimesOutWithoutSpinning) {
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  constexpr Milliseconds kTimeout = 600;
  Report reply{};
  const auto cpuBefore = CpuTime();
  const auto start = SteadyClock::now();
  const IoResult read = connection->Read(reply, kTimeout);
  const auto waited = Since(start);
  const auto cpu = CpuTime() - cpuBefore;

  EXPECT_EQ(read.status, IoStatus::TimedOut);
  EXPECT_GE(waited.count(), kTimeout);
  // A loop around poll() or read() would burn most of the wait.
  EXPECT_LT(cpu.count(), 60) << "CPU time spent waiting: " << cpu.count() << " ms";
}

TEST_F(LinuxAdapterTest, AWriteTheDeviceKeepsRefusingTimesOutWithoutSpinning) {
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  loader.RefuseWrites(3);
  const Report request = RequestWithPattern(1);
  const IoResult accepted = connection->Write(request, 1000);
  EXPECT_EQ(accepted.status, IoStatus::Completed);
  EXPECT_EQ(accepted.bytes, kReportSize);
  EXPECT_EQ(loader.Writes().size(), 1u);

  loader.RefuseWrites(-1);
  constexpr Milliseconds kTimeout = 400;
  const auto cpuBefore = CpuTime();
  const auto start = SteadyClock::now();
  const IoResult refused = connection->Write(request, kTimeout);
  const auto waited = Since(start);
  const auto cpu = CpuTime() - cpuBefore;

  EXPECT_EQ(refused.status, IoStatus::TimedOut);
  EXPECT_GE(waited.count(), kTimeout);
  EXPECT_LT(cpu.count(), 100) << "CPU time spent retrying: " << cpu.count() << " ms";
  EXPECT_EQ(loader.Writes().size(), 1u);
}

// A device pulled while a read waits on it: the node hangs up (the kernel's own), or it only
// stops answering and udev tells of the removal (the FIFO). Either way the read ends as gone, at
// once rather than at its time-out.
using testsupport::PrintTo;

struct PullCase {
  const char* name;
  testing::HidrawNode node;
};

// Programs open and close their udev monitors whenever they like, also while the testbed is
// telling a plug or a pull (a command line under test that saw its loader go): a listener that
// goes in the middle of it is passed over, as the kernel passes over a socket that has closed,
// and the devices keep coming and going.
TEST(TestbedUeventsTest, ListenersOfAnotherProcessThatComeAndGoAreNotTold) {
  int toListener[2];
  ASSERT_EQ(::pipe2(toListener, O_CLOEXEC), 0);
  // The listener is forked before the testbed starts any thread.
  const pid_t listener = ::fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    ::close(toListener[1]);
    char root[4096] = {};
    std::size_t got = 0;
    while (got < sizeof root - 1) {
      const ssize_t n = ::read(toListener[0], root + got, 1);
      if (n != 1 || root[got] == '\n') break;
      ++got;
    }
    root[got] = '\0';
    ::setenv("UMOCKDEV_DIR", root, 1);
    LinuxDeviceServices services;
    int opened = 0;
    // Until the pipe's other end closes.
    for (pollfd p{toListener[0], POLLIN, 0}; ::poll(&p, 1, 0) == 0; p.revents = 0) {
      if (services.RegisterForNotifications() != nullptr) ++opened;
    }
    ::_exit(opened > 0 ? 0 : 3);
  }
  ::close(toListener[0]);

  int changes = 0;
  int status = 0;
  {
    HidrawTestbed bed;
    const std::string root = bed.rootDir() + "\n";
    ASSERT_EQ(::write(toListener[1], root.data(), root.size()), static_cast<ssize_t>(root.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (; changes < 300; ++changes) {
      EmulatedHidraw& device = bed.Plug({kLoaderVid, kLoaderPid});
      bed.Unplug(device);
    }
    // The listener ends before the testbed's folder goes.
    ::close(toListener[1]);
    ASSERT_EQ(::waitpid(listener, &status, 0), listener);
  }
  EXPECT_EQ(changes, 300);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "listener status " << status;
}

class PulledDuringARead : public LinuxAdapterTest,
                          public ::testing::WithParamInterface<PullCase> {};

TEST_P(PulledDuringARead, EndsItAtOnceAsGone) {
  const PullCase& c = GetParam();
  EmulatedHidraw& loader = bed_.Plug(HidrawDeviceSetup(kLoaderVid, kLoaderPid).Node(c.node));
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  // The device goes well after the transfer has begun to wait.
  std::atomic<bool> waiting{false};
  std::chrono::steady_clock::time_point pulled;
  std::thread puller([&] {
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pulled = std::chrono::steady_clock::now();
    bed_.Unplug(loader);
  });
  Report reply{};
  waiting = true;
  const IoResult result = connection->Read(reply, 5000);
  const auto ended = std::chrono::steady_clock::now();
  puller.join();

  EXPECT_EQ(result.status, IoStatus::Gone);
  EXPECT_LT(ended - pulled, std::chrono::milliseconds(1000));
}

INSTANTIATE_TEST_SUITE_P(Nodes, PulledDuringARead,
                         ::testing::Values(PullCase{"Terminal", testing::HidrawNode::Terminal},
                                           PullCase{"Fifo", testing::HidrawNode::Fifo},
                                           PullCase{"DirectTerminal",
                                                    testing::HidrawNode::DirectTerminal}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinuxAdapterTest, ADeviceAlreadyGoneFailsAtOnce) {
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);
  bed_.Unplug(loader);

  Report reply{};
  EXPECT_EQ(connection->Read(reply, 1000).status, IoStatus::Failed);
  // The node itself says so: a write fails with the error of a device that has gone.
  EXPECT_EQ(connection->Write(RequestWithPattern(2), 1000).status, IoStatus::Gone);
  EXPECT_EQ(connection->GetAttributes(), std::nullopt);
  EXPECT_EQ(services_.Open(loader.devnode()), nullptr);
}

TEST_F(LinuxAdapterTest, NotificationsReportArrivalAndRemovalOfHidrawNodes) {
  std::unique_ptr<DeviceNotifications> notifications = services_.RegisterForNotifications();
  ASSERT_NE(notifications, nullptr);
  const int fd = notifications->PollFd();
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(notifications->TakePending().empty());

  // The USB and hid parents come with uevents of their own; only the hidraw node counts.
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  const DeviceEvent arrival{DeviceChange::Arrived, DeviceClass::HidInterface, loader.devnode()};
  EXPECT_EQ(ToStrings(CollectEvents(*notifications, 2, 500)),
            std::vector<std::string>{ToString(arrival)});

  bed_.SendUevent(loader, "change");
  EXPECT_TRUE(CollectEvents(*notifications, 1, 500).empty());

  EmulatedHidraw& keyboard = bed_.Plug({0x046D, 0xC52B});
  bed_.Unplug(loader);
  const DeviceEvent second{DeviceChange::Arrived, DeviceClass::HidInterface, keyboard.devnode()};
  const DeviceEvent removal{DeviceChange::Removed, DeviceClass::HidInterface, loader.devnode()};
  EXPECT_EQ(ToStrings(CollectEvents(*notifications, 3, 500)),
            (std::vector<std::string>{ToString(second), ToString(removal)}));
}

TEST_F(LinuxAdapterTest, TickCountFollowsTheMonotonicClockInMilliseconds) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto expected =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<std::uint64_t>(ts.tv_nsec) / 1000000);
  const std::uint32_t tick = services_.TickCount();
  EXPECT_LE(static_cast<std::uint32_t>(tick - expected), 50u);

  const std::uint32_t before = services_.TickCount();
  services_.Sleep(120);
  EXPECT_GE(static_cast<std::uint32_t>(services_.TickCount() - before), 120u);
}

// Signals land on the waiting thread again and again; no wait is cut short, and none starts
// over with its full time.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) : target_(target) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every wait sees EINTR
    ::sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this] {
      const auto end = SteadyClock::now() + std::chrono::seconds(3);
      while (!stop_ && SteadyClock::now() < end) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LinuxAdapterTest, SignalsNeitherCutAWaitShortNorRestartIt) {
  EmulatedHidraw& loader = bed_.Plug({kLoaderVid, kLoaderPid});
  std::unique_ptr<HidConnection> connection = services_.Open(loader.devnode());
  ASSERT_NE(connection, nullptr);

  SignalStorm storm(::pthread_self());
  Report reply{};
  auto start = SteadyClock::now();
  const IoResult read = connection->Read(reply, 500);
  const auto readWaited = Since(start);
  EXPECT_EQ(read.status, IoStatus::TimedOut);
  EXPECT_GE(readWaited.count(), 500);
  // Starting over after each signal would keep it waiting until the storm ends after 3 s.
  EXPECT_LT(readWaited.count(), 2500);

  start = SteadyClock::now();
  services_.Sleep(300);
  const auto slept = Since(start);
  EXPECT_GE(slept.count(), 300);
  EXPECT_LT(slept.count(), 2500);
}

}  // namespace
}  // namespace padwright
