#include "cli/StationDevices.h"

#include "sim/SimulatedBus.h"

namespace padwright::cli {

namespace {

// The bus under a worker: every call goes to the shared bus, which serves several threads.
class SharedBusServices final : public DeviceServices {
 public:
  explicit SharedBusServices(sim::SimulatedBus& bus) : bus_(bus) {}

  std::vector<std::string> ListHidInterfaces() override { return bus_.ListHidInterfaces(); }
  std::vector<HidInterface> DescribeHidInterfaces() override {
    return bus_.DescribeHidInterfaces();
  }
  std::unique_ptr<HidConnection> Open(const std::string& path) override { return bus_.Open(path); }
  OpenResult OpenInterface(const std::string& path) override { return bus_.OpenInterface(path); }
  std::uint32_t TickCount() override { return bus_.TickCount(); }
  void Sleep(Milliseconds ms) override { bus_.Sleep(ms); }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
    return bus_.RegisterForNotifications();
  }

 private:
  sim::SimulatedBus& bus_;
};

}  // namespace

DeviceServices& SimulatedStationDevices::services() {
  return bus_;
}

std::unique_ptr<DeviceServices> SimulatedStationDevices::WorkerServices() {
  return std::make_unique<SharedBusServices>(bus_);
}

std::unique_ptr<DeviceWaiter> SimulatedStationDevices::Waiter(DeviceServices& /*services*/,
                                                              int wakeFd) {
  return std::make_unique<SimulatedWaiter>(bus_, wakeFd);
}

}  // namespace padwright::cli
