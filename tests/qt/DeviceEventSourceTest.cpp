// Device events reaching the window's event loop: from a registration's descriptor (as the udev
// monitor gives one) and from the simulated pad in real time and on its virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/DeviceEventSource.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "editions/EditionProfile.h"
#include "sim/SimulatedBus.h"

namespace padwright {
namespace {

// A registration whose descriptor is the read end of a pipe: readable while events are queued.
class PipeRegistration final : public DeviceNotifications {
 public:
  PipeRegistration() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~PipeRegistration() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // A copy would close the same two descriptors a second time.
  PipeRegistration(const PipeRegistration&) = delete;
  PipeRegistration& operator=(const PipeRegistration&) = delete;

  int PollFd() const override { return fds_[0]; }
  // Takes one byte out of the pipe for each queued event, so that the descriptor stops being
  // readable once the queue is empty. The loop is bounded by the queue because a read from an
  // empty pipe would block. A call that finds nothing still counts in takes_.
  std::vector<DeviceEvent> TakePending() override {
    char byte = 0;
    for (std::size_t i = 0; i < queued_.size(); ++i)
      if (::read(fds_[0], &byte, 1) != 1) break;
    ++takes_;
    std::vector<DeviceEvent> events(queued_.begin(), queued_.end());
    queued_.clear();
    return events;
  }

  // The event is queued before its byte is written, so a readable descriptor means there is
  // something to take. Two posts leave two events and two bytes, which a single TakePending
  // clears.
  void Post(DeviceChange change, std::string path) {
    queued_.push_back(DeviceEvent{change, DeviceClass::HidInterface, std::move(path)});
    const char byte = 1;
    if (::write(fds_[1], &byte, 1) != 1) throw std::runtime_error("write");
  }
  int takes() const { return takes_; }

 private:
  int fds_[2] = {-1, -1};
  std::deque<DeviceEvent> queued_;
  int takes_ = 0;
};

TEST(FdDeviceEventSource, DeliversEventsInOrderFromTheEventLoop) {
  auto registration = std::make_unique<PipeRegistration>();
  // The source asks for the registration through this pointer, captured by reference, so a test
  // can withdraw it by setting the pointer to null. The registration is declared before the source
  // and so outlives it.
  PipeRegistration* current = registration.get();
  std::vector<DeviceEvent> seen;
  FdDeviceEventSource source([&] { return current; },
                             [&](const DeviceEvent& e) { seen.push_back(e); });
  EXPECT_EQ(source.watchedFd(), registration->PollFd());

  registration->Post(DeviceChange::Arrived, "/dev/hidraw3");
  registration->Post(DeviceChange::Removed, "/dev/hidraw1");
  EXPECT_TRUE(seen.empty()) << "nothing is delivered outside the event loop";
  // The macro runs the event loop while it waits, which is what lets the source notice the
  // descriptor.
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{2}, 2000);
  EXPECT_EQ(seen[0].change, DeviceChange::Arrived);
  EXPECT_EQ(seen[0].path, "/dev/hidraw3");
  EXPECT_EQ(seen[1].change, DeviceChange::Removed);
  EXPECT_EQ(seen[1].path, "/dev/hidraw1");

  // Once the events are taken the descriptor is quiet: no more rounds.
  const int takes = registration->takes();
  // A byte left in the pipe would keep the descriptor readable and raise the count during this
  // wait.
  QTest::qWait(100);
  EXPECT_EQ(registration->takes(), takes);
}

TEST(FdDeviceEventSource, StopsWatchingWhenTheRegistrationGoes) {
  auto registration = std::make_unique<PipeRegistration>();
  PipeRegistration* current = registration.get();
  std::vector<DeviceEvent> seen;
  FdDeviceEventSource source([&] { return current; },
                             [&](const DeviceEvent& e) { seen.push_back(e); });

  // The window closed: the registration is gone; the source lets go of its descriptor.
  current = nullptr;
  // Sync makes the source ask for the registration again. The object itself still lives and its
  // pipe stays open, so the silence after the next post shows that the watching has stopped, not
  // that the pipe has closed.
  source.Sync();
  EXPECT_EQ(source.watchedFd(), -1);
  registration->Post(DeviceChange::Arrived, "/dev/hidraw5");
  QTest::qWait(100);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(registration->takes(), 0);
}

TEST(SimulatedDeviceEvents, RealTimeDeliversAtThePadsActionTime) {
  sim::SimulatedBus pad(sim::ClockMode::RealTime);
  std::unique_ptr<DeviceNotifications> registration = pad.RegisterForNotifications();
  std::vector<DeviceEvent> seen;
  std::vector<Milliseconds> at;
  const Milliseconds start = pad.Now();
  // Both actions are scheduled before the source is built, so its timer can be checked as soon as
  // the constructor returns. Their times count from one reading of the pad's clock.
  pad.At(start + 150, [&pad] { pad.PlugLoader(); });
  pad.At(start + 300, [&pad] { pad.PlugOther("keyboard", 0x046D, 0xC31C); });

  SimulatedDeviceEvents source(
      pad, [&] { return registration.get(); },
      [&](const DeviceEvent& e) {
        seen.push_back(e);
        at.push_back(pad.Now());
      });
  EXPECT_TRUE(source.wakeTimer().isActive()) << "waiting for the pad's first action";

  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{2}, 3000);
  EXPECT_EQ(seen[0].change, DeviceChange::Arrived);
  EXPECT_EQ(seen[1].change, DeviceChange::Arrived);
  EXPECT_NE(seen[0].path, seen[1].path);
  // Delivery may lag but never lead: the first event, due at 150 ms, passes from 150 up to just
  // under 600 ms after the start. The second has only a lower bound, besides the 3 s limit of the
  // wait.
  EXPECT_GE(at[0], start + 150);
  EXPECT_LT(at[0], start + 600) << "delivered late";
  EXPECT_GE(at[1], start + 300);
  EXPECT_FALSE(source.wakeTimer().isActive()) << "nothing left to wait for";
}

TEST(SimulatedDeviceEvents, VirtualClockDeliversWhenSynced) {
  sim::SimulatedBus pad(sim::ClockMode::Virtual);
  std::unique_ptr<DeviceNotifications> registration = pad.RegisterForNotifications();
  std::vector<DeviceEvent> seen;
  pad.At(pad.Now() + 1000, [&pad] { pad.PlugLoader(); });
  SimulatedDeviceEvents source(
      pad, [&] { return registration.get(); }, [&](const DeviceEvent& e) { seen.push_back(e); });
  EXPECT_FALSE(source.wakeTimer().isActive()) << "virtual time moves only when it is moved";

  // Moving the clock to the action's time plugs the loader in, but the event waits in the
  // registration until Sync hands it on.
  pad.AdvanceTo(pad.Now() + 1000);
  EXPECT_TRUE(seen.empty());
  source.Sync();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].change, DeviceChange::Arrived);

  // Without a registration nothing is taken.
  pad.PlugOther("mouse", 0x046D, 0xC077);
  // Moving from the unique_ptr leaves it null, so the source's callback now returns null, while
  // the registration lives on in the new owner. The mouse was plugged in before that, and Sync
  // must still deliver nothing.
  std::unique_ptr<DeviceNotifications> gone = std::move(registration);
  source.Sync();
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace padwright
