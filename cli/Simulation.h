// The simulated pad as the command line sets it up for --simulate: a keyboard and a mouse on the
// bus, the named scenario, and a waiter that follows the pad's clock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/DeviceWaiter.h"
#include "editions/EditionProfile.h"
#include "sim/SimulatedBus.h"

namespace padwright::cli {

// The command line's own scenario on top of the simulator's: no loader on the bus at all.
inline constexpr std::string_view kNoLoaderScenario = "no-loader";
// With --wait the loader is plugged in this long after the start.
inline constexpr Milliseconds kLoaderArrivalDelayMs = 2000;

// Every name --simulate accepts, "success" first.
std::vector<std::string> SimulationNames();
// Each name with what it does, for --help.
std::vector<std::pair<std::string, std::string>> SimulationDescriptions();

class Simulation {
 public:
  // `loaderLater`: the loader arrives kLoaderArrivalDelayMs after now instead of being there.
  // `wakeFd` (or -1): readable when the waiter's real-time waits are to end early.
  // Throws std::invalid_argument for an unknown scenario.
  Simulation(sim::ClockMode mode, std::string_view scenario, const EditionProfile& edition,
             UsbIdentity gamepad, bool loaderLater, int wakeFd = -1);

  sim::SimulatedBus& pad() { return pad_; }
  DeviceWaiter& waiter() { return waiter_; }

 private:
  sim::SimulatedBus pad_;
  SimulatedWaiter waiter_;
};

}  // namespace padwright::cli
