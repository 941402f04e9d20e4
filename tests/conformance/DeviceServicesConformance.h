// What every adapter of the device port must do, whatever system stands behind it: one table of
// cases that runs against each adapter's DeviceServices through a driver of that adapter (the
// simulated bus, the Linux adapter on the hidraw testbed). An adapter's test file gives the driver
// and instantiates the table under the name DeviceServicesConformance:
//
//   INSTANTIATE_DEVICE_SERVICES_CONFORMANCE([] { return std::make_unique<MyDriver>(); });
//
// inside namespace padwright::conformance, so that `ctest -N` lists the same case names for every
// adapter.
//
// The cases use the port as the program does (DeviceServices and what it hands out) and act on
// the devices behind it as a person and a device do (plugging, pulling, a reply that comes late)
// through the driver. A device a driver plugs with the loader's identity answers each report
// written to it with one input report whose payload starts with the Sum16 of the request's
// payload, as the loader echoes it. Times are the port's own: its TickCount, virtual or real.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hid/DeviceServices.h"
#include "isp/IspPacket.h"

namespace padwright::conformance {

// A device the driver put on the bus.
struct PluggedDevice {
  std::string path;  // as Open takes it
  std::string port;  // the USB port the driver plugged it into; empty where the system hides it
  HidAttributes identity;
};

class PortDriver {
 public:
  virtual ~PortDriver() = default;

  // The adapter under test, with no device of the driver's on it yet.
  virtual DeviceServices& services() = 0;

  // Plugs a device of this identity in, on a port of its own; with the loader's identity it
  // answers every report as the header says.
  virtual PluggedDevice Plug(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // Pulls it out at once.
  virtual void Unplug(const PluggedDevice& device) = 0;
  // Pulls it out `delay` from now, while the caller goes on (and waits on it).
  virtual void UnplugAfter(const PluggedDevice& device, Milliseconds delay) = 0;
  // Waits until whatever the driver started to do later (a pull, a late reply) is done: a case
  // calls it before it lets go of what those acts still reach (a connection that listens for
  // the pull's events).
  virtual void Settle() {}
  // From now on the system refuses to open it.
  virtual void RefuseOpen(const PluggedDevice& device) = 0;
  // The device answers the next report written to it `delay` later than it would.
  virtual void DelayNextReply(const PluggedDevice& device, Milliseconds delay) = 0;

  // The events of `notifications` until `count` have come or none has come for `quiet`.
  virtual std::vector<DeviceEvent> CollectEvents(DeviceNotifications& notifications,
                                                 std::size_t count, Milliseconds quiet) = 0;

  // Whether the system tells the identity of an interface without opening it.
  virtual bool describesIdentities() const { return true; }
  // Whether the system gives a number for why an open was refused (errno, GetLastError); a
  // browser gives its words only.
  virtual bool numbersOpenErrors() const { return true; }
  // The steps the system's millisecond clock moves in (Windows' tick count: up to 16 ms), by
  // which a time it measures may fall short of the time waited.
  virtual Milliseconds clockStepMs() const { return 0; }
};

using PortDriverFactory = std::function<std::unique_ptr<PortDriver>()>;

// The threads a driver starts to act on its devices a while later (a pull, a late reply). The
// last member of a driver, so that every one has ended before the devices it reaches go.
class DeviceHelpers {
 public:
  DeviceHelpers() = default;
  DeviceHelpers(const DeviceHelpers&) = delete;
  DeviceHelpers& operator=(const DeviceHelpers&) = delete;
  ~DeviceHelpers() { JoinAll(); }

  // Safe from any thread.
  void Start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }

  // Waits for every helper started so far. Not from a helper itself.
  void JoinAll() {
    std::vector<std::jthread> ending;
    {
      std::lock_guard lock(mutex_);
      ending.swap(threads_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

struct PortCase {
  const char* name;
  std::function<void(PortDriver&)> run;
};

// Cases print by name, so that the lists of every adapter read alike.
inline void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

// The slack a real system may take beyond a time asked for (scheduling, a loaded machine); the
// simulated bus keeps time exactly.
inline constexpr Milliseconds kClockSlackMs = 1000;

// A request as the loader takes it: report ID 0, a command and packet number, a pattern after.
inline Report ConformanceRequest(std::uint8_t seed) {
  Report r{};
  PutLe32(Payload(r), kOffCommand, kCmdGetVersion);
  PutLe32(Payload(r), kOffPacketNumber, seed);
  for (std::size_t i = kOffData; i < kPayloadSize; ++i)
    Payload(r)[i] = static_cast<std::uint8_t>(seed + i);
  return r;
}

// Whether `reply`, read with its report ID, answers `request`.
inline ::testing::AssertionResult Answers(const Report& reply, const Report& request) {
  if (reply[0] != 0)
    return ::testing::AssertionFailure() << "report ID " << int{reply[0]} << ", not 0";
  const std::uint16_t echo = GetLe16(Payload(reply), kOffChecksumEcho);
  const std::uint16_t sum = Sum16(Payload(request));
  if (echo != sum)
    return ::testing::AssertionFailure() << "echo " << echo << ", the request's Sum16 " << sum;
  return ::testing::AssertionSuccess();
}

inline std::uint32_t Elapsed(DeviceServices& services, std::uint32_t since) {
  return services.TickCount() - since;
}

inline std::unique_ptr<HidConnection> OpenPlugged(DeviceServices& services,
                                                  const PluggedDevice& device) {
  OpenResult opened = services.OpenInterface(device.path);
  EXPECT_NE(opened.connection, nullptr)
      << device.path << ": " << opened.error.code << " " << opened.error.text;
  return std::move(opened.connection);
}

inline std::vector<PortCase> PortCases() {
  return {
      {"SnapshotListsEachInterfaceWithWhatTheSystemTells",
       [](PortDriver& d) {
         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         const PluggedDevice other = d.Plug(0x046D, 0xC52B);
         const std::vector<std::string> paths = d.services().ListHidInterfaces();
         const std::vector<HidInterface> described = d.services().DescribeHidInterfaces();
         ASSERT_EQ(described.size(), paths.size());
         for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(described[i].path, paths[i]);

         for (const PluggedDevice* device : {&loader, &other}) {
           SCOPED_TRACE(device->path);
           int found = 0;
           for (const HidInterface& entry : described) {
             if (!SameInterfacePath(entry.path, device->path)) continue;
             ++found;
             EXPECT_EQ(entry.port, device->port);
             if (d.describesIdentities()) {
               ASSERT_TRUE(entry.identity.has_value());
               EXPECT_EQ(entry.identity->vendorId, device->identity.vendorId);
               EXPECT_EQ(entry.identity->productId, device->identity.productId);
             }
           }
           EXPECT_EQ(found, 1);
         }
         if (!loader.port.empty() && !other.port.empty()) {
           EXPECT_NE(loader.port, other.port);
         }

         // Each snapshot is taken anew.
         d.Unplug(loader);
         for (const HidInterface& entry : d.services().DescribeHidInterfaces()) {
           EXPECT_FALSE(SameInterfacePath(entry.path, loader.path)) << entry.path;
         }
         for (const std::string& path : d.services().ListHidInterfaces()) {
           EXPECT_FALSE(SameInterfacePath(path, loader.path)) << path;
         }
       }},
      {"AnOpenRefusedTellsItsReason",
       [](PortDriver& d) {
         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         d.RefuseOpen(loader);
         const OpenResult refused = d.services().OpenInterface(loader.path);
         EXPECT_EQ(refused.connection, nullptr);
         if (d.numbersOpenErrors()) {
           EXPECT_NE(refused.error.code, 0);
         }
         EXPECT_FALSE(refused.error.text.empty());
         EXPECT_EQ(d.services().Open(loader.path), nullptr);
       }},
      {"WritesAndReadsOneReportWithinATimeOut",
       [](PortDriver& d) {
         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         const std::unique_ptr<HidConnection> connection = OpenPlugged(d.services(), loader);
         ASSERT_NE(connection, nullptr);
         const std::optional<HidAttributes> attributes = connection->GetAttributes();
         ASSERT_TRUE(attributes.has_value());
         EXPECT_EQ(attributes->vendorId, loader.identity.vendorId);
         EXPECT_EQ(attributes->productId, loader.identity.productId);

         for (std::uint8_t seed : {std::uint8_t{1}, std::uint8_t{0x80}}) {
           const Report request = ConformanceRequest(seed);
           const IoResult written = connection->Write(request, 1000);
           ASSERT_EQ(written.status, IoStatus::Completed);
           EXPECT_EQ(written.bytes, kReportSize);
           Report reply{};
           reply.fill(0xEE);
           const IoResult read = connection->Read(reply, 1000);
           ASSERT_EQ(read.status, IoStatus::Completed);
           EXPECT_EQ(read.bytes, kReportSize);
           EXPECT_TRUE(Answers(reply, request));
         }

         // Nothing more comes: the read waits its time-out and no longer.
         Report reply{};
         const std::uint32_t start = d.services().TickCount();
         EXPECT_EQ(connection->Read(reply, 200).status, IoStatus::TimedOut);
         const std::uint32_t waited = Elapsed(d.services(), start);
         EXPECT_GE(waited, 200 - d.clockStepMs());
         EXPECT_LT(waited, 200 + kClockSlackMs);
       }},
      {"ALateReportIsKeptForTheNextRead",
       [](PortDriver& d) {
         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         const std::unique_ptr<HidConnection> connection = OpenPlugged(d.services(), loader);
         ASSERT_NE(connection, nullptr);

         // Times with room for a loaded machine: the reply comes well after the first read gave
         // up and well before the next request is written.
         d.DelayNextReply(loader, 500);
         const Report late = ConformanceRequest(7);
         ASSERT_EQ(connection->Write(late, 1000).status, IoStatus::Completed);
         Report reply{};
         EXPECT_EQ(connection->Read(reply, 100).status, IoStatus::TimedOut);
         // The reply arrives while nobody reads; the next read takes it, then the next reply.
         d.services().Sleep(1500);
         const Report next = ConformanceRequest(8);
         ASSERT_EQ(connection->Write(next, 1000).status, IoStatus::Completed);
         ASSERT_EQ(connection->Read(reply, 1000).status, IoStatus::Completed);
         EXPECT_TRUE(Answers(reply, late));
         ASSERT_EQ(connection->Read(reply, 1000).status, IoStatus::Completed);
         EXPECT_TRUE(Answers(reply, next));
       }},
      {"APulledDeviceEndsAWaitingReadAsGone",
       [](PortDriver& d) {
         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         const std::unique_ptr<HidConnection> connection = OpenPlugged(d.services(), loader);
         ASSERT_NE(connection, nullptr);

         const std::uint32_t start = d.services().TickCount();
         d.UnplugAfter(loader, 500);
         Report reply{};
         const IoResult read = connection->Read(reply, 10000);
         const std::uint32_t waited = Elapsed(d.services(), start);
         EXPECT_EQ(read.status, IoStatus::Gone);
         // At once, not at its time-out.
         EXPECT_GE(waited, 500 - d.clockStepMs());
         EXPECT_LT(waited, 500 + kClockSlackMs);
         EXPECT_NE(connection->Write(ConformanceRequest(1), 1000).status, IoStatus::Completed);
         // The pull may still be telling its events when the read has seen it go.
         d.Settle();
       }},
      {"NotificationsTellArrivalAndRemovalWithTheirPaths",
       [](PortDriver& d) {
         const std::unique_ptr<DeviceNotifications> notifications =
             d.services().RegisterForNotifications();
         ASSERT_NE(notifications, nullptr);
         EXPECT_TRUE(notifications->TakePending().empty());

         const PluggedDevice loader = d.Plug(0x0416, 0xA316);
         std::vector<DeviceEvent> events = d.CollectEvents(*notifications, 1, 1000);
         ASSERT_EQ(events.size(), 1u);
         EXPECT_EQ(events[0].change, DeviceChange::Arrived);
         EXPECT_EQ(events[0].deviceClass, DeviceClass::HidInterface);
         EXPECT_TRUE(SameInterfacePath(events[0].path, loader.path)) << events[0].path;

         d.Unplug(loader);
         events = d.CollectEvents(*notifications, 1, 1000);
         ASSERT_EQ(events.size(), 1u);
         EXPECT_EQ(events[0].change, DeviceChange::Removed);
         EXPECT_TRUE(SameInterfacePath(events[0].path, loader.path)) << events[0].path;
         // Nothing more was told.
         EXPECT_TRUE(d.CollectEvents(*notifications, 1, 200).empty());
       }},
      {"TheClockCountsMillisecondsAcrossASleep",
       [](PortDriver& d) {
         DeviceServices& services = d.services();
         const std::uint32_t first = services.TickCount();
         const std::uint32_t second = services.TickCount();
         EXPECT_LT(second - first, kClockSlackMs);
         services.Sleep(150);
         const std::uint32_t slept = Elapsed(services, second);
         EXPECT_GE(slept, 150 - d.clockStepMs());
         EXPECT_LT(slept, 150 + kClockSlackMs);
       }},
  };
}

class DeviceServicesConformanceTest : public ::testing::TestWithParam<PortCase> {
 public:
  static PortDriverFactory& Factory() {
    static PortDriverFactory factory;
    return factory;
  }
};

TEST_P(DeviceServicesConformanceTest, Holds) {
  ASSERT_TRUE(Factory()) << "the adapter's test gives its driver";
  const std::unique_ptr<PortDriver> driver = Factory()();
  GetParam().run(*driver);
}

}  // namespace padwright::conformance

// Instantiates the table for one adapter; `factory` makes that adapter's driver.
#define INSTANTIATE_DEVICE_SERVICES_CONFORMANCE(factory)                            \
  static const bool padwright_port_conformance_factory_set = [] {                   \
    ::padwright::conformance::DeviceServicesConformanceTest::Factory() = (factory); \
    return true;                                                                    \
  }();                                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                         \
      DeviceServicesConformance, DeviceServicesConformanceTest,                     \
      ::testing::ValuesIn(::padwright::conformance::PortCases()),                   \
      [](const ::testing::TestParamInfo<::padwright::conformance::PortCase>& p) {   \
        return std::string(p.param.name);                                           \
      })
