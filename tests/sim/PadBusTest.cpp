// The simulated bus: enumeration, opening, attributes, notifications and handle bookkeeping.
#include <gtest/gtest.h>

#include <set>

#include "SimTestSupport.h"
#include "sim/SimulatedBus.h"

namespace padwright::sim {
namespace {

using testing::OpenKey;
using testing::Request;

TEST(PadBusTest, ListsPresentDevicesInPlugOrderWithFreshPathsPerPlug) {
  SimulatedBus pad;
  const DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  const DeviceKey loader = pad.PlugLoader();
  const DeviceKey keyboard = pad.PlugOther("keyboard", 0x04F2, 0x0833);
  const auto paths = pad.ListHidInterfaces();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], pad.Device(mouse)->path);
  EXPECT_EQ(paths[1], pad.Device(loader)->path);
  EXPECT_EQ(paths[2], pad.Device(keyboard)->path);
  EXPECT_EQ(paths[1].rfind("sim:hid#", 0), 0u);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 3u);

  EXPECT_TRUE(pad.Unplug(mouse));
  EXPECT_FALSE(pad.Unplug(mouse));
  // The same kind of device plugged again is a new device: it gets a new path and goes to the end
  // of the list, behind the keyboard that was plugged before it.
  const DeviceKey mouseAgain = pad.PlugOther("mouse", 0x046D, 0xC077);
  const auto after = pad.ListHidInterfaces();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], pad.Device(loader)->path);
  EXPECT_EQ(after[2], pad.Device(mouseAgain)->path);
  EXPECT_NE(pad.Device(mouseAgain)->path, paths[0]);
  // One for each of the two ListHidInterfaces calls; plugging and unplugging do not count as
  // enumerations.
  EXPECT_EQ(pad.enumerationCount(), 2u);
  EXPECT_EQ(pad.LoaderKey(), loader);
}

TEST(PadBusTest, OpenGivesEachDeviceItsAttributesAndRefusesAbsentPaths) {
  SimulatedBus pad;
  const DeviceKey loader = pad.PlugLoader();
  const DeviceKey gamepad = pad.PlugGamepad({0x0416, 0x7390});
  const DeviceKey mouse = pad.PlugOther("mouse", 0x046D, 0xC077);
  struct Case {
    DeviceKey key;
    std::uint16_t vid;
    std::uint16_t pid;
  };
  for (const Case c : {Case{loader, LoaderVid, LoaderPid}, Case{gamepad, 0x0416, 0x7390},
                       Case{mouse, 0x046D, 0xC077}}) {
    auto connection = OpenKey(pad, c.key);
    ASSERT_TRUE(connection);
    const auto attributes = connection->GetAttributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->vendorId, c.vid);
    EXPECT_EQ(attributes->productId, c.pid);
  }
  // Copied while the mouse is present, so that the path can still be tried after the device has
  // gone.
  const std::string mousePath = pad.Device(mouse)->path;
  pad.Unplug(mouse);
  EXPECT_EQ(pad.Open(mousePath), nullptr);
  EXPECT_EQ(pad.Open("sim:hid#999"), nullptr);
  // Three opens succeed and two are refused. openCalls counts all five, openCount the three that
  // gave a connection, even though those have been closed by now.
  EXPECT_EQ(pad.openCalls(), 5u);
  EXPECT_EQ(pad.openCount(), 3u);
}

TEST(PadBusTest, RefuseOpenAndFailAttributesHitOnlyTheLoader) {
  SimulatedBus pad;
  const DeviceKey loader = pad.PlugLoader();
  const DeviceKey mouse = pad.PlugOther("mouse", 1, 2);
  pad.SetRefuseOpen(true);
  EXPECT_EQ(OpenKey(pad, loader), nullptr);
  EXPECT_NE(OpenKey(pad, mouse), nullptr);
  pad.SetRefuseOpen(false);
  // Opened while attributes still work: the failure setting takes effect on a connection that is
  // already open, and stops when it is cleared.
  auto connection = OpenKey(pad, loader);
  ASSERT_TRUE(connection);

  pad.SetFailAttributes(true);
  EXPECT_FALSE(connection->GetAttributes());
  EXPECT_TRUE(OpenKey(pad, mouse)->GetAttributes());
  pad.SetFailAttributes(false);
  EXPECT_TRUE(connection->GetAttributes());
}

TEST(PadBusTest, PlugAndUnplugNotifyEveryLiveRegistration) {
  SimulatedBus pad;
  auto first = pad.RegisterForNotifications();
  auto second = pad.RegisterForNotifications();
  // The simulated registration has no descriptor to poll, so tests fetch its events with
  // TakePending.
  EXPECT_EQ(first->PollFd(), -1);
  const DeviceKey loader = pad.PlugLoader();
  // Taken before the unplug, because the Removed event must name the same path as the Arrived one.
  const std::string path = pad.Device(loader)->path;
  pad.Unplug(loader);

  // Each registration has its own queue: emptying the first must not take events from the second,
  // and a second TakePending finds nothing.
  for (auto* registration : {first.get(), second.get()}) {
    const auto events = registration->TakePending();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].change, DeviceChange::Arrived);
    EXPECT_EQ(events[0].deviceClass, DeviceClass::HidInterface);
    EXPECT_EQ(events[0].path, path);
    EXPECT_EQ(events[1].change, DeviceChange::Removed);
    EXPECT_EQ(events[1].path, path);
    EXPECT_TRUE(registration->TakePending().empty());
  }

  // A closed registration is dropped from the bus, and the next plug reaches the remaining one
  // alone.
  second.reset();
  pad.PlugOther("mouse", 1, 2);
  EXPECT_EQ(first->TakePending().size(), 1u);
}

TEST(PadBusTest, ScheduledPlugsAreNotifiedOnlyOnceTimeReachesThem) {
  SimulatedBus pad;
  auto notifications = pad.RegisterForNotifications();
  // Actions run when the clock gets to them: at 499 nothing has changed, at 500 the loader is
  // plugged and the event is queued. Afterwards no action is pending.
  pad.At(500, [&pad] { pad.PlugLoader(); });
  EXPECT_TRUE(notifications->TakePending().empty());
  EXPECT_TRUE(pad.ListHidInterfaces().empty());
  EXPECT_EQ(pad.NextActionTime(), 500u);
  pad.AdvanceTo(499);
  EXPECT_TRUE(notifications->TakePending().empty());
  pad.AdvanceTo(500);
  EXPECT_EQ(notifications->TakePending().size(), 1u);
  EXPECT_EQ(pad.ListHidInterfaces().size(), 1u);
  EXPECT_FALSE(pad.NextActionTime());
}

// A reply on its way is a pending action but no change of the bus: a real-time wait for arrivals
// and removals must not wake for it.
TEST(PadBusTest, ReplyDeliveriesAreNoChangeOfTheBus) {
  SimulatedBus pad;
  const DeviceKey loader = pad.PlugLoader();
  auto connection = OpenKey(pad, loader);
  ASSERT_EQ(connection->Write(Request(kCmdGetVersion, 1), 1000).status, IoStatus::Completed);
  const std::optional<Milliseconds> reply = pad.NextActionTime();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(pad.NextBusChangeTime());

  // The plug is set 40 ms after the reply, so the two queries must give different times: the next
  // action is still the reply, the next bus change is the plug.
  pad.At(*reply + 40, [&pad] { pad.PlugOther("mouse", 1, 2); });
  EXPECT_EQ(pad.NextActionTime(), reply);
  EXPECT_EQ(pad.NextBusChangeTime(), *reply + 40);
  pad.AdvanceTo(*reply + 40);
  EXPECT_FALSE(pad.NextBusChangeTime());
}

TEST(PadBusTest, OpenConnectionsCountsLiveHandlesOnly) {
  SimulatedBus pad;
  const DeviceKey loader = pad.PlugLoader();
  const DeviceKey mouse = pad.PlugOther("mouse", 1, 2);
  EXPECT_EQ(pad.openConnections(), 0u);
  {
    auto a = OpenKey(pad, loader);
    auto b = OpenKey(pad, loader);
    auto c = OpenKey(pad, mouse);
    EXPECT_EQ(pad.openConnections(), 3u);
    pad.Unplug(loader);  // a handle of a removed device stays open until it is closed
    EXPECT_EQ(pad.openConnections(), 3u);
    // Closing a handle whose device has already been removed still lowers the count.
    b.reset();
    EXPECT_EQ(pad.openConnections(), 2u);
  }
  EXPECT_EQ(pad.openConnections(), 0u);
}

// A release action waits for the last of the device's connections, runs once, at the next look
// at the clock, and is not set off by other devices' connections.
TEST(PadBusTest, ReleaseActionRunsOnceWhenTheLastConnectionCloses) {
  SimulatedBus pad;
  const DeviceKey loader = pad.PlugLoader();
  const DeviceKey mouse = pad.PlugOther("mouse", 1, 2);
  int runs = 0;
  // The action unplugs the device it waits for, so it has to be run at a point where the bus can
  // change its device list.
  pad.WhenReleased(loader, [&] {
    ++runs;
    pad.Unplug(loader);
  });
  auto a = OpenKey(pad, loader);
  auto b = OpenKey(pad, loader);
  // Opening and closing the mouse must not count as a release of the loader.
  OpenKey(pad, mouse).reset();
  a.reset();
  EXPECT_EQ(pad.ListHidInterfaces().size(), 2u) << "one connection is still open";
  // Closing the last handle only makes the action due. The ListHidInterfaces call below runs it
  // before it builds its list, which is why the loader is already missing there.
  b.reset();
  EXPECT_EQ(runs, 0) << "not before the clock is looked at";
  EXPECT_EQ(pad.ListHidInterfaces(), std::vector<std::string>{pad.Device(mouse)->path});
  EXPECT_EQ(runs, 1);

  const DeviceKey again = pad.PlugLoader();
  pad.WhenReleased(again, [&] { ++runs; });
  OpenKey(pad, again).reset();
  // The second open and close would bring runs to 3 if the action stayed registered.
  OpenKey(pad, again).reset();
  pad.ListHidInterfaces();
  EXPECT_EQ(runs, 2) << "once per WhenReleased";
}

// The inner scope destroys the bus while a connection and a registration are still held. Reads and
// writes then report Gone, as after an unplug, and the queue is empty.
TEST(PadBusTest, HandlesThatOutliveThePadActAsIfTheDeviceHadGone) {
  std::unique_ptr<HidConnection> connection;
  std::unique_ptr<DeviceNotifications> notifications;
  {
    SimulatedBus pad;
    connection = OpenKey(pad, pad.PlugLoader());
    notifications = pad.RegisterForNotifications();
  }
  Report report = testing::Request(kCmdGetVersion, 1);
  EXPECT_EQ(connection->Write(report, 1000).status, IoStatus::Gone);
  EXPECT_EQ(connection->Read(report, 1000).status, IoStatus::Gone);
  EXPECT_FALSE(connection->GetAttributes());
  EXPECT_TRUE(notifications->TakePending().empty());
  // Closing the handles here, after the bus has been destroyed, must not reach back into it.
  connection.reset();
  notifications.reset();
}

TEST(PadBusTest, WritesToOtherDevicesAreAcceptedAndNeverAnswered) {
  SimulatedBus pad;
  auto gamepad = OpenKey(pad, pad.PlugGamepad({0x0416, 0x7390}));
  Report report = testing::Request(kCmdGetVersion, 1);
  EXPECT_EQ(gamepad->Write(report, 1000).status, IoStatus::Completed);
  EXPECT_EQ(gamepad->Read(report, 100).status, IoStatus::TimedOut);
  // Requests are counted for the loader only, so a write to the gamepad leaves the count at 0.
  EXPECT_EQ(pad.requestCount(), 0u);
}

}  // namespace
}  // namespace padwright::sim

namespace padwright::sim {
namespace {

// Starts each test with a loader plugged and a connection open at time 0. The members build on
// each other in the order they are declared: the bus comes first, and the connection needs the
// loader's key. They are destroyed in reverse, so the handles go before the bus.
class PadReturnTest : public ::testing::Test {
 protected:
  // Sends RunAprom at 0; the loader receives it in the 1 ms frame.
  void RunAprom() {
    Report request = testing::Request(kCmdRunAprom, 5);
    ASSERT_EQ(connection->Write(request, 1000).status, IoStatus::Completed);
  }
  // Kind and both IDs must match, so a loader or a gamepad with another identity does not count.
  bool GamepadPresent(UsbIdentity id) {
    for (const DeviceInfo& d : pad.PresentDevices())
      if (d.kind == DeviceKind::Gamepad && d.attributes.vendorId == id.vendorId &&
          d.attributes.productId == id.productId)
        return true;
    return false;
  }

  SimulatedBus pad;
  // Registered before the loader is plugged, so the loader's own arrival is waiting in the queue
  // when a test starts.
  std::unique_ptr<DeviceNotifications> notifications = pad.RegisterForNotifications();
  DeviceKey loader = pad.PlugLoader();
  std::unique_ptr<HidConnection> connection = testing::OpenKey(pad, loader);
  UsbIdentity gamepad{0x1234, 0x5678};
};

TEST_F(PadReturnTest, RunApromTakesTheLoaderOffAndThePadReturnsAfterTheDelay) {
  pad.SetPadReturn(gamepad, 1500);
  // The path has to be saved while the loader is on the bus, to be compared with the Removed event
  // later.
  const std::string loaderPath = pad.Device(loader)->path;
  // Drops the loader's arrival, so that the removal is the one event found below.
  notifications->TakePending();
  RunAprom();
  EXPECT_TRUE(pad.loader()->runRequested());
  // RunAprom gets no reply but still counts as an exchange, and takes 1000 us for its one frame.
  EXPECT_EQ(pad.exchangeCount(), 1u);
  EXPECT_EQ(pad.modelMinimumUs(), 1000u);
  EXPECT_FALSE(pad.LoaderKey());
  Report reply{};
  EXPECT_EQ(connection->Read(reply, 100).status, IoStatus::Gone) << "the loader has left";
  auto events = notifications->TakePending();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, DeviceChange::Removed);
  EXPECT_EQ(events[0].path, loaderPath);

  pad.AdvanceTo(1500);  // the loader got RunAprom at 1 ms
  // The delay runs from when the loader received the command, not from the write: 1 ms + 1500 ms
  // makes 1501, so at 1500 the pad is still away.
  EXPECT_FALSE(GamepadPresent(gamepad));
  EXPECT_TRUE(notifications->TakePending().empty());
  pad.AdvanceTo(1501);
  EXPECT_TRUE(GamepadPresent(gamepad));
  events = notifications->TakePending();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, DeviceChange::Arrived);
  EXPECT_EQ(pad.ListHidInterfaces(), std::vector<std::string>{events[0].path});
  // The loader itself keeps what it had for inspection.
  EXPECT_TRUE(pad.loader());
}

TEST_F(PadReturnTest, ThePadWithNoReturnNeverComesBack) {
  pad.SetPadReturn(gamepad, std::nullopt);
  RunAprom();
  // Without a return time nothing is scheduled, and advancing by ten minutes leaves the bus empty.
  EXPECT_FALSE(pad.NextActionTime());
  pad.AdvanceTo(600000);
  EXPECT_TRUE(pad.PresentDevices().empty());
}

TEST_F(PadReturnTest, TheDefaultDelayIsOneAndAHalfSeconds) {
  RunAprom();
  // SetPadReturn is not called here, so the bus uses its own delay and identity. The pad comes
  // back as kDefaultGamepad, not as the fixture's gamepad, and the 1 is the frame in which the
  // loader got the command.
  EXPECT_EQ(pad.NextActionTime(), 1u + kDefaultPadReturnMs);
  pad.AdvanceTo(1 + kDefaultPadReturnMs);
  EXPECT_TRUE(GamepadPresent(kDefaultGamepad));
}

}  // namespace
}  // namespace padwright::sim
