// The scenarios whose traces tests/replay/traces/ keeps, the exit code of each, and how a trace
// is recorded: the command line's Update run on the simulated pad's virtual clock, with the
// same bystanders and settings as `padwright-cli update --simulate=SCENARIO --trace FILE`.
#pragma once

#include <array>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "cli/Simulation.h"
#include "editions/EditionProfile.h"
#include "tests/support/PrintByName.h"

namespace padwright::cli {

using testsupport::PrintTo;

struct RecordedScenario {
  std::string_view name;
  int exitCode;
};

inline constexpr std::array<RecordedScenario, 6> kRecordedScenarios{{
    {"success", kExitSuccess},
    {"v34", kExitSuccess},
    {"v39", kExitConnectFailed},
    {"damaged", kExitSuccess},
    {"unplug", kExitProgramFailed},
    {"no-return", kExitPadNotBack},
}};

// Runs the scenario with its trace written to `path`; returns the exit code.
inline int RecordScenario(std::string_view scenario, const std::string& path) {
  Simulation simulation(sim::ClockMode::Virtual, scenario, SecondEdition(), GamepadIdentity(),
                        false);
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err, false, false};
  UpdateOptions options;
  options.tracePath = path;
  options.traceBus = true;
  options.simulation = std::string(scenario);
  return RunUpdate(simulation.pad(), simulation.waiter(), console, options);
}

}  // namespace padwright::cli
