// Speed figures of the update engine on the simulated pad.
//
//   BM_FullUpdate     a full update of the second edition on the virtual clock: the virtual
//                     flash time against the timing model's least time for the same exchanges
//                     (the host must add no exchange and no wait), and host CPU time per exchange.
//   BM_LoadHexImage   the image loader on the second edition's text.
//   BM_Discovery127   finding the loader among 127 HID interfaces on the simulated bus (126
//                     others plugged before it): one snapshot of the bus per scan, which tells
//                     each interface's identity, so only the loader is opened.
//   BM_CliPeakMemory  the peak resident memory (VmHWM) of `padwright-cli update
//                     --simulate=success` (a whole update on the simulated pad in real time, some
//                     5 s) against that of `padwright-cli --version`; the 512 KiB image buffer is
//                     the largest item.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "hid/HidDiscovery.h"
#include "isp/IspPacket.h"
#include "isp/UpdateRun.h"
#include "sim/SimulatedBus.h"
#include "testing/HexText.h"

namespace padwright {
namespace {

// Marks the programming run within a whole update: its start and its end.
class ProgrammingSpan final : public RunEvents {
 public:
  explicit ProgrammingSpan(sim::SimulatedBus& pad) : pad_(pad) {}
  void OnPhase(RunPhase phase) override {
    if (phase == RunPhase::Programming) {
      startUs = pad_.NowUs();
      startMinimumUs = pad_.modelMinimumUs();
      startExchanges = pad_.exchangeCount();
    } else if (phase == RunPhase::StartingFirmware) {
      flashUs = static_cast<double>(pad_.NowUs() - startUs);
      minimumUs = static_cast<double>(pad_.modelMinimumUs() - startMinimumUs);
      exchanges = static_cast<double>(pad_.exchangeCount() - startExchanges);
    }
  }
  std::uint64_t startUs = 0;
  std::uint64_t startMinimumUs = 0;
  std::uint32_t startExchanges = 0;
  double flashUs = 0;
  double minimumUs = 0;
  double exchanges = 0;

 private:
  sim::SimulatedBus& pad_;
};

void BM_FullUpdate(benchmark::State& state) {
  double flashUs = 0;
  double minimumUs = 0;
  double exchanges = 0;
  for (auto _ : state) {
    sim::SimulatedBus pad;
    pad.PlugLoader({});
    UpdateRun run(pad, SecondEdition(), GamepadIdentity());
    // The programming run alone: the connect sequence holds a fixed settling pause.
    ProgrammingSpan span(pad);
    run.SetEvents(&span);
    if (run.Execute().result != RunResult::Programmed) state.SkipWithError("update failed");
    flashUs = span.flashUs;
    minimumUs = span.minimumUs;
    exchanges = span.exchanges;
  }
  state.counters["exchanges"] = exchanges;
  state.counters["virtual_flash_s"] = flashUs / 1e6;
  state.counters["model_min_s"] = minimumUs / 1e6;
  state.counters["ratio"] = flashUs / minimumUs;
  state.counters["cpu_per_exchange"] = benchmark::Counter(
      exchanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullUpdate)->Unit(benchmark::kMillisecond);

void LoadHexText(benchmark::State& state, const std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::size_t textBytes = 0;
  for (const auto& l : lines) textBytes += l.size() + 1;
  FirmwareImage image;
  for (auto _ : state) {
    if (!image.Load(lines).ok) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textBytes));
  state.counters["image_bytes"] = image.size();
}

void BM_LoadHexImage(benchmark::State& state) {
  LoadHexText(state, SecondEdition().hexText);
}
BENCHMARK(BM_LoadHexImage)->Unit(benchmark::kMicrosecond);

// An image that fills the whole 0x11000-byte application flash.
void BM_LoadHexImageFullAprom(benchmark::State& state) {
  static const std::string text =
      testsupport::HexTextOf(testsupport::RampImage(kApromSize, 0x5A, 13));
  LoadHexText(state, text);
}
BENCHMARK(BM_LoadHexImageFullAprom)->Unit(benchmark::kMicrosecond);

void BM_Discovery127(benchmark::State& state) {
  sim::SimulatedBus pad;
  for (int i = 0; i < 126; ++i)
    pad.PlugOther("other", 0x1209, static_cast<std::uint16_t>(0x1000 + i));
  pad.PlugLoader({});
  const std::size_t interfaces = pad.PresentDevices().size();
  const std::uint32_t enumerations = pad.enumerationCount();
  const std::uint32_t opens = pad.openCalls();
  for (auto _ : state) {
    if (!FindHidDevice(pad, LoaderVid, LoaderPid)) state.SkipWithError("loader not found");
  }
  const auto scans = static_cast<double>(state.iterations());
  state.counters["interfaces"] = static_cast<double>(interfaces);
  state.counters["enumerations_per_scan"] = (pad.enumerationCount() - enumerations) / scans;
  state.counters["opens_per_scan"] = (pad.openCalls() - opens) / scans;
  if (pad.openConnections() != 0) state.SkipWithError("a scan left a connection open");
}
BENCHMARK(BM_Discovery127)->Unit(benchmark::kMicrosecond);

#ifdef PADWRIGHT_CLI_BINARY
// The peak resident set (VmHWM) of `padwright-cli args...`, read just before the process ends;
// -1 when it could not be had. The child is traced so that it stops at its exit with its memory
// still there; ru_maxrss would not do, as it keeps the parent's figure across the exec.
long PeakRssKib(std::vector<std::string> args, int& exitCode) {
  args.insert(args.begin(), PADWRIGHT_CLI_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  long peak = -1;
  int status = 0;
  // Stopped at the exec: from now on, stop again when it exits.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(proc, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return peak;
}

void BM_CliPeakMemory(benchmark::State& state) {
  long update = 0;
  long baseline = 0;
  for (auto _ : state) {
    int code = -1;
    baseline = PeakRssKib({"--version"}, code);
    if (baseline < 0 || code != 0) state.SkipWithError("padwright-cli --version failed");
    update = PeakRssKib({"update", "--simulate=success"}, code);
    if (update < 0 || code != 0) state.SkipWithError("padwright-cli update failed");
  }
  state.counters["update_peak_rss_kib"] = static_cast<double>(update);
  state.counters["version_peak_rss_kib"] = static_cast<double>(baseline);
  state.counters["update_extra_kib"] = static_cast<double>(update - baseline);
  state.counters["image_buffer_kib"] = static_cast<double>(kImageBufferSize / 1024);
}
BENCHMARK(BM_CliPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
}  // namespace padwright

BENCHMARK_MAIN();
