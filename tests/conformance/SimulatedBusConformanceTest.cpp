// The simulated bus, which stands in for the device port in every test and the demo, holds to the
// same contract as the adapters of the systems.
#include <memory>

#include "sim/SimulatedBus.h"
#include "tests/conformance/DeviceServicesConformance.h"

namespace padwright::conformance {
namespace {

class SimulatedBusDriver final : public PortDriver {
 public:
  // The cases send requests of their own numbering.
  SimulatedBusDriver() { bus_.AllowNumberingViolations(); }

  DeviceServices& services() override { return bus_; }

  PluggedDevice Plug(std::uint16_t vendorId, std::uint16_t productId) override {
    const sim::DeviceKey key = vendorId == 0x0416 && productId == 0xA316
                                   ? bus_.PlugLoader()
                                   : bus_.PlugOther("bystander", vendorId, productId);
    const std::optional<sim::DeviceInfo> info = bus_.Device(key);
    return {info->path, info->port, info->attributes};
  }
  void Unplug(const PluggedDevice& device) override { bus_.Unplug(KeyOf(device)); }
  void UnplugAfter(const PluggedDevice& device, Milliseconds delay) override {
    const sim::DeviceKey key = KeyOf(device);
    bus_.At(bus_.Now() + delay, [this, key] { bus_.Unplug(key); });
  }
  void RefuseOpen(const PluggedDevice& device) override { bus_.SetRefuseOpen(KeyOf(device), true); }
  void DelayNextReply(const PluggedDevice&, Milliseconds delay) override {
    bus_.AddFault(sim::Fault{sim::FaultKind::LateReply, bus_.requestCount(), 1, delay});
  }

  // The bus tells its events as they happen; a wait moves its clock to the next one due.
  std::vector<DeviceEvent> CollectEvents(DeviceNotifications& notifications, std::size_t count,
                                         Milliseconds quiet) override {
    std::vector<DeviceEvent> events = notifications.TakePending();
    while (events.size() < count) {
      bus_.Sleep(quiet);
      std::vector<DeviceEvent> more = notifications.TakePending();
      if (more.empty()) break;
      for (DeviceEvent& e : more) events.push_back(std::move(e));
    }
    return events;
  }

 private:
  sim::DeviceKey KeyOf(const PluggedDevice& device) const {
    for (const sim::DeviceInfo& info : bus_.PresentDevices())
      if (info.path == device.path) return info.key;
    ADD_FAILURE() << device.path << " is not on the bus";
    return 0;
  }

  sim::SimulatedBus bus_;
};

INSTANTIATE_DEVICE_SERVICES_CONFORMANCE([] { return std::make_unique<SimulatedBusDriver>(); });

}  // namespace
}  // namespace padwright::conformance
