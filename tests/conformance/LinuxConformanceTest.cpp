// The Linux adapter on the hidraw testbed (real /dev nodes, sysfs, libudev and uevents behind
// umockdev) holds to the contract every adapter of the device port holds to.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "hid/linux/LinuxDeviceServices.h"
#include "testing/HidrawTestbed.h"
#include "tests/conformance/DeviceServicesConformance.h"
#include "tests/conformance/HidrawDevices.h"

namespace padwright::conformance {
namespace {

using testing::EmulatedHidraw;
using testing::HidrawDeviceSetup;

class LinuxDriver final : public PortDriver {
 public:
  DeviceServices& services() override { return services_; }

  PluggedDevice Plug(std::uint16_t vendorId, std::uint16_t productId) override {
    EmulatedHidraw& device =
        bed_.Plug(HidrawDeviceSetup(vendorId, productId),
                  [this](EmulatedHidraw& self, std::span<const std::uint8_t> request) {
                    replies_.Answer(self, request);
                  });
    devices_[device.devnode()] = &device;
    return {device.devnode(), device.port(), {vendorId, productId, 0}};
  }
  void Unplug(const PluggedDevice& device) override { bed_.Unplug(Device(device)); }
  void Settle() override { helpers_.JoinAll(); }
  void UnplugAfter(const PluggedDevice& device, Milliseconds delay) override {
    PullAfter(helpers_, bed_, Device(device), delay);
  }
  // The node gone from /dev while sysfs still lists the interface: the system cannot open it.
  void RefuseOpen(const PluggedDevice& device) override {
    ASSERT_EQ(::unlink((bed_.rootDir() + device.path).c_str()), 0);
  }
  void DelayNextReply(const PluggedDevice&, Milliseconds delay) override {
    replies_.DelayNext(delay);
  }

  std::vector<DeviceEvent> CollectEvents(DeviceNotifications& notifications, std::size_t count,
                                         Milliseconds quiet) override {
    std::vector<DeviceEvent> events;
    while (events.size() < count) {
      pollfd p{notifications.PollFd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet)) <= 0) break;
      for (DeviceEvent& e : notifications.TakePending()) events.push_back(std::move(e));
    }
    return events;
  }

 private:
  EmulatedHidraw& Device(const PluggedDevice& device) { return *devices_.at(device.path); }

  // The testbed comes first: it redirects /sys and /dev before libudev looks at them, and it
  // goes last.
  testing::HidrawTestbed bed_;
  LinuxDeviceServices services_;
  std::map<std::string, EmulatedHidraw*> devices_;
  HidrawReplies replies_{helpers_};
  DeviceHelpers helpers_;
};

INSTANTIATE_DEVICE_SERVICES_CONFORMANCE([] { return std::make_unique<LinuxDriver>(); });

}  // namespace
}  // namespace padwright::conformance
