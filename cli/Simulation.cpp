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

std::vector<std::pair<std::string, std::string>> SimulationDescriptions() {
  std::vector<std::pair<std::string, std::string>> list;
  for (std::string_view name : sim::ScenarioNames())
    list.emplace_back(name, sim::ScenarioDescription(name));
  list.emplace_back(kNoLoaderScenario, "no loader on the bus, not even with --wait");
  list.emplace_back("replay:FILE",
                    "the loader of a trace written by --trace, answering each request with its "
                    "recorded replies; a request that differs from the recorded one ends the "
                    "replay with exit code 1");
  return list;
}

Simulation::Simulation(sim::ClockMode mode, std::string_view scenario,
                       const EditionProfile& edition, UsbIdentity gamepad, bool loaderLater,
                       int wakeFd)
    : pad_(mode), waiter_(pad_, wakeFd) {
  pad_.PlugOther("keyboard", kBystanderVid, kKeyboardPid);
  pad_.PlugOther("mouse", kBystanderVid, kMousePid);
  if (scenario == kNoLoaderScenario) return;
  const Milliseconds arrival = loaderLater ? pad_.Now() + kLoaderArrivalDelayMs : 0;
  sim::ApplyScenario(pad_, scenario, edition, gamepad, arrival);
}

}  // namespace padwright::cli
