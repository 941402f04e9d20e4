#include "cli/Simulation.h"

#include "sim/Scenarios.h"

namespace padwright::cli {

namespace {
// Bystanders on the bus, so discovery has something to skip.
constexpr std::uint16_t kBystanderVid = 0x1209;
constexpr std::uint16_t kKeyboardPid = 0x0001;
constexpr std::uint16_t kMousePid = 0x0002;
}  // namespace

std::vector<std::string> SimulationNames() {
  std::vector<std::string> names;
  for (std::string_view name : sim::ScenarioNames()) names.emplace_back(name);
  names.emplace_back(kNoLoaderScenario);
  return names;
}

std::string SimulationHelp() {
  std::string text;
  for (std::string_view name : sim::ScenarioNames()) {
    text += "  " + std::string(name) + ": " + std::string(sim::ScenarioDescription(name)) + "\n";
  }
  text += "  " + std::string(kNoLoaderScenario) + ": no loader on the bus, not even with --wait\n";
  text +=
      "  replay:FILE: the loader of a trace written by --trace, answering each request with "
      "its recorded replies; a request that differs from the recorded one ends the replay "
      "with exit code 1\n";
  return text;
}

Simulation::Simulation(sim::ClockMode mode, std::string_view scenario,
                       const EditionProfile& edition, UsbIdentity gamepad, bool loaderLater)
    : pad_(mode), waiter_(pad_) {
  pad_.PlugOther("keyboard", kBystanderVid, kKeyboardPid);
  pad_.PlugOther("mouse", kBystanderVid, kMousePid);
  if (scenario == kNoLoaderScenario) return;
  const Milliseconds arrival = loaderLater ? pad_.Now() + kLoaderArrivalDelayMs : 0;
  sim::ApplyScenario(pad_, scenario, edition, gamepad, arrival);
}

}  // namespace padwright::cli
