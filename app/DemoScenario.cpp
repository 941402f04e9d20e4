#include "app/DemoScenario.h"

#include <optional>
#include <stdexcept>

#include "sim/Scenarios.h"

namespace padwright {

namespace {

constexpr std::string_view kSecondPressDescription =
    "the loader slips away unnoticed as Update is first pressed and is back 1.5 s later: press "
    "Update again within 5 s";

// second-press: the loader arrives as in "success", but the moment the window lets go of it (the
// first press of "Update" closes the handle before it looks for the loader again) it leaves the
// bus; the removal reaches the window only after that press has found no loader. It comes back in
// loader mode a moment later, while the first press's judgement is still due.
void ApplySecondPress(sim::SimulatedBus& pad, const EditionProfile& edition, UsbIdentity gamepad,
                      Milliseconds arrival) {
  sim::ApplyScenario(pad, "success", edition, gamepad, arrival);
  sim::LoaderConfig config;
  config.enciphered = edition.enciphered;
  // Due at the same time as the loader's arrival, and run just after it.
  pad.At(arrival, [&pad, config] {
    const std::optional<sim::DeviceKey> loader = pad.LoaderKey();
    if (!loader) return;
    pad.WhenReleased(*loader, [&pad, config, key = *loader] {
      pad.Unplug(key);
      pad.At(pad.Now() + kSecondPressLoaderBackMs, [&pad, config] { pad.PlugLoader(config); });
    });
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DemoScenarios() {
  std::vector<std::pair<std::string, std::string>> scenarios;
  for (std::string_view name : sim::ScenarioNames()) {
    scenarios.emplace_back(std::string(name), std::string(sim::ScenarioDescription(name)));
  }
  scenarios.emplace_back(std::string(kSecondPressScenario), std::string(kSecondPressDescription));
  return scenarios;
}

bool IsDemoScenario(std::string_view name) {
  return sim::IsScenario(name) || name == kSecondPressScenario;
}

std::string UnknownDemoScenario(std::string_view name) {
  std::string text = "unknown scenario \"" + std::string(name) + "\"; the scenarios are:";
  for (const auto& [scenario, description] : DemoScenarios()) text += " " + scenario;
  return text;
}

void ApplyDemoScenario(sim::SimulatedBus& pad, std::string_view name, const EditionProfile& edition,
                       UsbIdentity gamepad) {
  if (!IsDemoScenario(name)) throw std::invalid_argument(UnknownDemoScenario(name));
  const Milliseconds arrival = pad.Now() + kDemoLoaderArrivalMs;
  if (name == kSecondPressScenario) {
    ApplySecondPress(pad, edition, gamepad, arrival);
  } else {
    sim::ApplyScenario(pad, name, edition, gamepad, arrival);
  }
}

}  // namespace padwright
