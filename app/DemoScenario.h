// The demo's scenarios, for every window front that runs on the simulated pad: the pad's own
// (sim/Scenarios.h) and one for the windows only, second-press. The loader comes a few seconds
// after the start, so the waiting screen shows first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editions/EditionProfile.h"
#include "sim/SimulatedBus.h"

namespace padwright {

inline constexpr Milliseconds kDemoLoaderArrivalMs = 3000;
inline constexpr std::string_view kDefaultDemoScenario = "success";
// The loader slips away as "Update" is first pressed and is back this long after.
inline constexpr std::string_view kSecondPressScenario = "second-press";
inline constexpr Milliseconds kSecondPressLoaderBackMs = 1500;

// Every scenario with what it does, "success" first.
std::vector<std::pair<std::string, std::string>> DemoScenarios();
bool IsDemoScenario(std::string_view name);
// Why `name` is not a scenario, naming those there are.
std::string UnknownDemoScenario(std::string_view name);

// Sets the pad up for the scenario, its loader arriving kDemoLoaderArrivalMs from now. Throws
// std::invalid_argument for an unknown name.
void ApplyDemoScenario(sim::SimulatedBus& pad, std::string_view name, const EditionProfile& edition,
                       UsbIdentity gamepad);

}  // namespace padwright
