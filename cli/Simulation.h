// The simulated pad as the command line sets it up for --simulate: a keyboard and a mouse on the
// bus, the named scenario, and a waiter that follows the pad's clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/DeviceWaiter.h"
#include "editions/EditionProfile.h"
#include "sim/SimulatedPad.h"

namespace padwright::cli {

// The command line's own scenario on top of the simulator's: no loader on the bus at all.
inline constexpr std::string_view kNoLoaderScenario = "no-loader";
// With --wait the loader is plugged in this long after the start.
inline constexpr Milliseconds kLoaderArrivalDelayMs = 2000;

// The station's bench: "bench" or "bench:N" plugs N loaders (default kBenchDefaultLoaders) one
// after another, every kBenchStaggerMs, in real time; of every four, the second is pulled while
// it is written and the fourth is a version 39 loader, which is refused.
inline constexpr std::string_view kBenchScenario = "bench";
inline constexpr int kBenchDefaultLoaders = 4;
inline constexpr int kBenchMaxLoaders = 64;
inline constexpr Milliseconds kBenchFirstMs = 500;
inline constexpr Milliseconds kBenchStaggerMs = 700;
inline constexpr Milliseconds kBenchUnplugAfterMs = 1500;
// The number of loaders of a bench scenario; nullopt for any other name or a bad count.
std::optional<int> BenchLoaders(std::string_view scenario);
// Plugs the bench's loaders from `firstMs` on, every `staggerMs` (0: all at once); with `faults`
// every fourth loader's second is pulled and its fourth is version 39.
void PlugBench(sim::SimulatedPad& pad, int loaders, const EditionProfile& edition,
               UsbIdentity gamepad, Milliseconds firstMs, Milliseconds staggerMs, bool faults);

// Every name --simulate accepts, "success" first.
std::vector<std::string> SimulationNames();
// One line per name with what it does, for --help.
std::string SimulationHelp();

class Simulation {
 public:
  // `loaderLater`: the loader arrives kLoaderArrivalDelayMs after now instead of being there.
  // Throws std::invalid_argument for an unknown scenario.
  Simulation(sim::ClockMode mode, std::string_view scenario, const EditionProfile& edition,
             UsbIdentity gamepad, bool loaderLater);

  sim::SimulatedPad& pad() { return pad_; }
  DeviceWaiter& waiter() { return waiter_; }

 private:
  sim::SimulatedPad pad_;
  SimulatedWaiter waiter_;
};

}  // namespace padwright::cli
