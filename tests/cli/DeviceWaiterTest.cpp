// Waiting for device changes on real notification descriptors, and without any.
#include "cli/DeviceWaiters.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/SimulatedBus.h"

namespace padwright::cli {
namespace {

// A pipe as the notification descriptor: a byte written is one pending event.
class PipeNotifications final : public DeviceNotifications {
 public:
  PipeNotifications(int readFd, int* takes) : fd_(readFd), takes_(takes) {}
  int PollFd() const override { return fd_; }
  std::vector<DeviceEvent> TakePending() override {
    ++*takes_;
    std::vector<DeviceEvent> events;
    char byte = 0;
    // Only called when poll() said readable, or up front: a read that would block is avoided
    // by looking first.
    pollfd entry{fd_, POLLIN, 0};
    while (::poll(&entry, 1, 0) == 1 && ::read(fd_, &byte, 1) == 1) {
      if (byte == 'e')
        events.push_back(DeviceEvent{DeviceChange::Arrived, DeviceClass::HidInterface, {}});
    }
    return events;
  }

 private:
  int fd_;
  int* takes_;
};

// Device services with a clock of their own; notifications are a pipe, or none at all.
class FakeServices final : public DeviceServices {
 public:
  explicit FakeServices(bool withNotifications) : withNotifications_(withNotifications) {
    EXPECT_EQ(::pipe(fds_), 0);
  }
  ~FakeServices() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::vector<std::string> ListHidInterfaces() override { return {}; }
  std::unique_ptr<HidConnection> Open(const std::string&) override { return nullptr; }
  std::uint32_t TickCount() override {
    if (withNotifications_) {
      return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    }
    return virtualMs_;
  }
  void Sleep(Milliseconds ms) override {
    sleeps.push_back(ms);
    virtualMs_ += ms;
  }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
    if (!withNotifications_) return nullptr;
    return std::make_unique<PipeNotifications>(fds_[0], &takes);
  }

  void Send(char byte) { ASSERT_EQ(::write(fds_[1], &byte, 1), 1); }

  std::vector<Milliseconds> sleeps;
  int takes = 0;

 private:
  bool withNotifications_;
  int fds_[2] = {-1, -1};
  std::uint32_t virtualMs_ = 0;
};

TEST(NotificationWaiterTest, BlocksInPollUntilAnEventOrTheTimeOut) {
  FakeServices os(true);
  NotificationWaiter waiter(os);

  os.Send('e');
  EXPECT_TRUE(waiter.WaitForChange(Milliseconds{5000})) << "a pending event counts at once";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiter.WaitForChange(Milliseconds{120}));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(115));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_LE(os.takes, 4) << "one look per wake-up, not a loop of looks";

  // Readable, but nothing that is an event: the wait goes on for what is left.
  const int takesBefore = os.takes;
  const auto again = std::chrono::steady_clock::now();
  std::thread other([&os] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    os.Send('x');
  });
  EXPECT_FALSE(waiter.WaitForChange(Milliseconds{80}));
  other.join();
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(75));
  EXPECT_EQ(os.takes - takesBefore, 2) << "one look up front, one when the byte came";
  EXPECT_TRUE(os.sleeps.empty());
}

TEST(NotificationWaiterTest, WithoutNotificationsLooksAgainAfterAPause) {
  FakeServices os(false);
  NotificationWaiter waiter(os);
  EXPECT_TRUE(waiter.WaitForChange(std::nullopt));
  EXPECT_TRUE(waiter.WaitForChange(Milliseconds{1000}));
  EXPECT_FALSE(waiter.WaitForChange(Milliseconds{100}));
  EXPECT_EQ(os.sleeps, (std::vector<Milliseconds>{NotificationWaiter::kRescanMs,
                                                  NotificationWaiter::kRescanMs, 100}));
}

// On the real-time pad with nothing scheduled, other threads can still change the bus; a wait
// with a wake descriptor blocks until that is readable instead of giving up at once.
TEST(SimulatedWaiterTest, InRealTimeWithNothingScheduledTheWakeDescriptorEndsTheWait) {
  sim::SimulatedBus pad(sim::ClockMode::RealTime);
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  SimulatedWaiter waiter(pad, wake[0]);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const char byte = 1;
    EXPECT_EQ(::write(wake[1], &byte, 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waiter.WaitForChange(std::nullopt));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  other.join();
  ::close(wake[0]);
  ::close(wake[1]);

  // On the virtual clock nothing can change any more: the wait says so at once.
  sim::SimulatedBus still;
  SimulatedWaiter virtualWaiter(still);
  EXPECT_FALSE(virtualWaiter.WaitForChange(std::nullopt));
}

}  // namespace
}  // namespace padwright::cli
