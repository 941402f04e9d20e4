// The simulated pad as the command line sets it up for --simulate: a keyboard and a mouse on the
// bus, the named scenario, and a waiter that follows the pad's clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/DeviceWaiters.h"
#include "editions/EditionProfile.h"
#include "sim/SimulatedBus.h"
#include "text/Language.h"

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
// Plugs the bench's loaders from `firstMs` after now on, every `staggerMs` (0: all at once);
// with `faults` every four loaders' second is pulled and their fourth is version 39.
void PlugBench(sim::SimulatedBus& pad, int loaders, const EditionProfile& edition,
               UsbIdentity gamepad, Milliseconds firstMs, Milliseconds staggerMs, bool faults);
// What bench[:N] does, for --help.
std::string BenchDescription(const text::Language& say = {});

// Every name --simulate accepts, "success" first.
std::vector<std::string> SimulationNames();
// Each name with what it does, for --help.
std::vector<std::pair<std::string, std::string>> SimulationDescriptions(
    const text::Language& say = {});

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
