// Records the trace of each simulated scenario, as `padwright-cli update --simulate=SCENARIO
// --trace FILE` writes it, but on the virtual clock so that every recording is the same:
//   padwright_replay_record DIR   writes DIR/<scenario>.jsonl and prints each exit code.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/Commands.h"
#include "cli/Simulation.h"
#include "tests/replay/RecordedScenarios.h"

int main(int argc, char** argv) {
  using namespace padwright;
  using namespace padwright::cli;
  if (argc != 2) {
    std::cerr << "usage: padwright_replay_record DIR\n";
    return 2;
  }
  for (const RecordedScenario& scenario : kRecordedScenarios) {
    const std::string path = std::string(argv[1]) + "/" + std::string(scenario.name) + ".jsonl";
    std::remove(path.c_str());
    const int code = RecordScenario(scenario.name, path);
    std::cout << scenario.name << ": exit " << code << " -> " << path << '\n';
    if (code != scenario.exitCode) {
      std::cerr << scenario.name << ": expected exit " << scenario.exitCode << '\n';
      return 1;
    }
  }
  return 0;
}
