// Running the command-line commands on a simulated pad on the virtual clock, capturing what
// they print.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/Commands.h"
#include "cli/Simulation.h"

namespace padwright::cli::testing {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  nlohmann::json json;  // stdout parsed, when the command was asked for JSON
};

// A console on string streams; `terminal` says what the command is told about both streams.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool terminal = false) : console{out, err, terminal, terminal} {}

  Outcome Take(int code, bool json) {
    Outcome outcome{code, out.str(), err.str(), {}};
    if (json) outcome.json = nlohmann::json::parse(outcome.out);  // throws unless ONE object
    return outcome;
  }

  std::ostringstream out;
  std::ostringstream err;
  Console console;
};

// A simulated set-up the way --simulate makes it, on the virtual clock.
inline Simulation VirtualSimulation(std::string_view scenario, const EditionProfile& edition,
                                    bool loaderLater = false) {
  return Simulation(sim::ClockMode::Virtual, scenario, edition, GamepadIdentity(), loaderLater);
}

inline Outcome Update(Simulation& simulation, UpdateOptions options, bool terminal = false) {
  CapturedConsole captured(terminal);
  const int code = RunUpdate(simulation.pad(), simulation.waiter(), captured.console, options);
  return captured.Take(code, options.json);
}

inline UpdateOptions JsonUpdate(std::string edition = "second") {
  UpdateOptions options;
  options.edition = std::move(edition);
  options.json = true;
  return options;
}

}  // namespace padwright::cli::testing
