#include "cli/Simulation.h"

#include <charconv>
#include <memory>

#include "sim/Scenarios.h"
#include "text/Message.h"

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

std::vector<std::pair<std::string, std::string>> SimulationDescriptions(const text::Language& say) {
  using text::Msg;
  std::vector<std::pair<std::string, std::string>> list;
  // The simulator's own scenarios describe themselves, in English.
  for (std::string_view name : sim::ScenarioNames())
    list.emplace_back(name, sim::ScenarioDescription(name));
  list.emplace_back(kNoLoaderScenario, say(Msg("no loader on the bus, and none arrives")));
  list.emplace_back("replay:FILE",
                    say(Msg("the loader of a trace written by --trace, answering each request with "
                            "its recorded replies; a request that differs from the recorded one "
                            "ends the replay with exit code 1")));
  return list;
}

std::optional<int> BenchLoaders(std::string_view scenario) {
  if (scenario == kBenchScenario) return kBenchDefaultLoaders;
  // The size test refuses "bench:" without a count and keeps the index of the colon within the
  // name; the colon test refuses names such as "benches".
  if (!scenario.starts_with(kBenchScenario) || scenario.size() <= kBenchScenario.size() + 1 ||
      scenario[kBenchScenario.size()] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = scenario.substr(kBenchScenario.size() + 1);
  int count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // Parsing stops at the first character that is no digit, so the end must be reached: "4x" is
  // refused, and so is a number too large for int.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // A minus sign parses, so this also refuses "-3".
  if (count < 1 || count > kBenchMaxLoaders) return std::nullopt;
  return count;
}

std::string BenchDescription(const text::Language& say) {
  return say(text::Msg("N loaders (1 to {most}, default {default}) plugged {apart} ms apart, each "
                       "on its own port; of every four the second is pulled while it is written "
                       "and the fourth is a version 39 loader, which is refused"),
             {{"most", std::to_string(kBenchMaxLoaders)},
              {"default", std::to_string(kBenchDefaultLoaders)},
              {"apart", std::to_string(kBenchStaggerMs)}});
}

void PlugBench(sim::SimulatedBus& pad, int loaders, const EditionProfile& edition,
               UsbIdentity gamepad, Milliseconds firstMs, Milliseconds staggerMs, bool faults) {
  pad.SetPadReturn(gamepad);
  // Read once, so that all times share one base. With 500 and 700 ms, four loaders arrive at 500,
  // 1200, 1900 and 2600 ms, and the second is pulled at 2700 ms.
  const Milliseconds now = pad.Now();
  for (int i = 0; i < loaders; ++i) {
    sim::LoaderConfig config;
    config.enciphered = edition.enciphered;
    if (faults && i % 4 == 3) config.version = 39;
    const Milliseconds at = now + firstMs + static_cast<Milliseconds>(i) * staggerMs;
    // Both times are on the bus's schedule from the start, so a wait for the next change knows
    // them; the unplug finds its loader's key through the plug.
    const auto key = std::make_shared<std::optional<sim::DeviceKey>>();
    // The config is copied because it ends with this pass of the loop. The bus is held by
    // reference and must outlive its schedule.
    pad.At(at, [&pad, config, key] { *key = pad.PlugLoader(config); });
    if (faults && i % 4 == 1) {
      pad.At(at + kBenchUnplugAfterMs, [&pad, key] {
        if (*key) pad.Unplug(**key);
      });
    }
  }
}

// The waiter is built from the bus, so pad_ must stay declared before waiter_ in the class.
Simulation::Simulation(sim::ClockMode mode, std::string_view scenario,
                       const EditionProfile& edition, UsbIdentity gamepad, bool loaderLater,
                       int wakeFd)
    : pad_(mode), waiter_(pad_, wakeFd) {
  pad_.PlugOther("keyboard", kBystanderVid, kKeyboardPid);
  pad_.PlugOther("mouse", kBystanderVid, kMousePid);
  if (scenario == kNoLoaderScenario) return;
  // A bad count such as "bench:0" gives nullopt here and reaches ApplyScenario as an ordinary
  // name.
  if (const std::optional<int> loaders = BenchLoaders(scenario)) {
    PlugBench(pad_, *loaders, edition, gamepad, kBenchFirstMs, kBenchStaggerMs, true);
    return;
  }
  // This is a time on the bus's clock, not a delay, hence the addition of Now().
  const Milliseconds arrival = loaderLater ? pad_.Now() + kLoaderArrivalDelayMs : 0;
  sim::ApplyScenario(pad_, scenario, edition, gamepad, arrival);
}

}  // namespace padwright::cli
