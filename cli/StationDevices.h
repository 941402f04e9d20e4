// The devices a station runs on. Its own loop and each of its workers (one thread per pad) get
// device services of their own where the backend needs that (a libudev context serves one thread
// at a time), or share one object that is safe across threads (the simulated bus).
#pragma once

#include <memory>

#include "cli/DeviceWaiters.h"
#include "hid/DeviceServices.h"

namespace padwright::sim {
class SimulatedBus;
}

namespace padwright::cli {

class StationDevices {
 public:
  virtual ~StationDevices() = default;

  // The station loop's services: finding arrivals, the clock.
  virtual DeviceServices& services() = 0;
  // Services for one worker thread; they live as long as the worker.
  virtual std::unique_ptr<DeviceServices> WorkerServices() = 0;
  // A waiter for device changes over `services` (one of the above) that also returns when
  // `wakeFd` is readable.
  virtual std::unique_ptr<DeviceWaiter> Waiter(DeviceServices& services, int wakeFd) = 0;
};

// Every thread on the one simulated bus.
class SimulatedStationDevices final : public StationDevices {
 public:
  explicit SimulatedStationDevices(sim::SimulatedBus& bus) : bus_(bus) {}

  DeviceServices& services() override;
  std::unique_ptr<DeviceServices> WorkerServices() override;
  std::unique_ptr<DeviceWaiter> Waiter(DeviceServices& services, int wakeFd) override;

 private:
  sim::SimulatedBus& bus_;
};

}  // namespace padwright::cli
