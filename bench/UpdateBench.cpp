// Speed figures of the update engine on the simulated pad.
//
//   BM_FullUpdate     a full update of the second edition on the virtual clock: the virtual
//                     flash time against the timing model's least time for the same exchanges
//                     (the host must add no exchange and no wait), and host CPU time per exchange.
//   BM_LoadHexImage   the image loader on the second edition's text.
#include <benchmark/benchmark.h>

#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "sim/SimulatedPad.h"

namespace padwright {
namespace {

void BM_FullUpdate(benchmark::State& state) {
  double flashUs = 0;
  double minimumUs = 0;
  double exchanges = 0;
  for (auto _ : state) {
    sim::SimulatedPad pad;
    pad.PlugLoader({});
    UpdateEngine engine(pad, SecondEdition(), GamepadIdentity());
    engine.deviceHandle().Assign(engine.FindHidDevice(LoaderVid, LoaderPid));
    engine.link().CurrentCommand = kCmdGetVersion;
    if (!engine.ConnectLoader()) state.SkipWithError("connect failed");
    engine.link().PacketCounter = 1;
    engine.link().CurrentCommand = kCmdWriteAprom;
    // The programming run alone: the connect sequence holds a fixed settling pause.
    const std::uint64_t startUs = pad.NowUs();
    const std::uint64_t startMinimumUs = pad.modelMinimumUs();
    const std::uint32_t startExchanges = pad.exchangeCount();
    if (!engine.ProgramAprom()) state.SkipWithError("programming failed");
    flashUs = static_cast<double>(pad.NowUs() - startUs);
    minimumUs = static_cast<double>(pad.modelMinimumUs() - startMinimumUs);
    exchanges = static_cast<double>(pad.exchangeCount() - startExchanges);
    engine.EndSession();
  }
  state.counters["exchanges"] = exchanges;
  state.counters["virtual_flash_s"] = flashUs / 1e6;
  state.counters["model_min_s"] = minimumUs / 1e6;
  state.counters["ratio"] = flashUs / minimumUs;
  state.counters["cpu_per_exchange"] =
      benchmark::Counter(exchanges, benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullUpdate)->Unit(benchmark::kMillisecond);

void BM_LoadHexImage(benchmark::State& state) {
  const std::vector<std::string> lines = SplitLines(SecondEdition().hexText);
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
BENCHMARK(BM_LoadHexImage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace padwright

BENCHMARK_MAIN();
