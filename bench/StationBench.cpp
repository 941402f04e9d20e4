// The station with several loaders on the simulated pad in real time: N pads updated at once
// against one alone (wall time ratio), and the process's CPU time against the wall time while
// they run (every thread: the station's loop, one worker per pad, and the simulated bus).
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "bench/CpuTime.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "cli/StationDevices.h"

namespace {

using namespace padwright;
using namespace padwright::cli;

using bench::ProcessCpuSeconds;

struct StationFigures {
  double wallS = 0;
  double cpuS = 0;
  int code = -1;
};

// N loaders plugged at once, the station updating them until all N are through.
StationFigures RunStationOnce(int loaders) {
  sim::SimulatedBus pad(sim::ClockMode::RealTime);
  PlugBench(pad, loaders, SecondEdition(), GamepadIdentity(), 0, 0, false);
  SimulatedStationDevices devices(pad);
  StationOptions options;
  options.count = static_cast<std::size_t>(loaders);
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err, false, false};
  const double cpu = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int code = RunStation(devices, console, options);
  StationFigures figures;
  figures.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpuS = ProcessCpuSeconds() - cpu;
  figures.code = code;
  return figures;
}

void BM_StationConcurrent(benchmark::State& state) {
  const int loaders = static_cast<int>(state.range(0));
  StationFigures one;
  StationFigures many;
  for (auto _ : state) {
    one = RunStationOnce(1);
    many = RunStationOnce(loaders);
  }
  if (one.code != kExitSuccess || many.code != kExitSuccess) {
    state.SkipWithError("a pad failed on the bench");
    return;
  }
  state.counters["loaders"] = loaders;
  state.counters["one_wall_s"] = one.wallS;
  state.counters["many_wall_s"] = many.wallS;
  state.counters["ratio"] = many.wallS / one.wallS;  // target <= 1.15
  state.counters["one_cpu_pct"] = 100.0 * one.cpuS / one.wallS;
  state.counters["many_cpu_pct"] = 100.0 * many.cpuS / many.wallS;  // target <= 10
}
BENCHMARK(BM_StationConcurrent)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
