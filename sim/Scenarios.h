// Named set-ups of the simulated pad, shared by the command line, the demo window and the tests.
//
//   success    the loader (version 38) is on the bus; the pad returns 1.5 s after RunAprom
//   v34        as success with a version 34 loader (SetApromSize, GetChecksum at the end)
//   v39        as success with a version 39 loader, which the updater refuses
//   damaged    as success, but a few data replies come back with a wrong checksum echo and one
//              as a short report, spread over the programming run; the run succeeds by Resend
//   unplug     as success, but the loader is pulled halfway through programming
//   no-return  as success, but after RunAprom the pad never comes back
//
// The loader is enciphered when the edition is. The faults are placed on the image's chunks, so
// they land on the same data whatever the updater sends before the programming run.
#pragma once

#include <span>
#include <string_view>

#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "sim/SimulatedBus.h"

namespace padwright::sim {

// The scenario names, "success" first.
std::span<const std::string_view> ScenarioNames();
bool IsScenario(std::string_view name);
// One line telling what the scenario does; empty for an unknown name.
std::string_view ScenarioDescription(std::string_view name);

// Sets the pad up for the scenario: the loader arrives at `loaderArrivalMs` (at once when that
// is not later than now), faults are placed, and the pad's return is set for `gamepad`. Throws
// std::invalid_argument, listing the names, for an unknown name.
void ApplyScenario(SimulatedBus& pad, std::string_view name, const EditionProfile& edition,
                   UsbIdentity gamepad, Milliseconds loaderArrivalMs = 0);

// The number of data bytes in Intel HEX text (data records only); how the scenarios find out how
// many Continue packets a run will have.
std::uint32_t HexDataBytes(std::string_view hexText);

}  // namespace padwright::sim
