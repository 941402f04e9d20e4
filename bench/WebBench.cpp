// Speed figures of the page in Chromium (the web front over WebHID), in real time. Runs under
// libumockdev-preload.so.0 (tools/bench.sh sets it) and as root (the browser's policy grants the
// page the pad, as the chooser would); the page comes from the `web` preset's build.
//
//   BM_WebUpdate          one update by padwright-cli and one through the page in Chromium, each
//                         against a fresh loader on the timing model of its 1 ms frames behind a
//                         direct terminal node, three times: the update as the device saw it (its
//                         first request to the request that starts the firmware) for each, and
//                         the median and best ratio of the two (target <= 1.10); the page's press
//                         of Update to its verdict beside it; and each one's turnaround (a reply
//                         handed over to the next request), whose margin to the 1 ms frame the
//                         ratio hides until it is used up.
//   BM_WebEchoFloor       the browser's own share of every exchange: a page of a few lines of plain
//                         script that sends a report and waits for its echo, the device answering
//                         at once behind a direct terminal node; beside BM_HidrawEchoFloor, and
//                         under the page's turnaround.
//   BM_WebWaitingScreen   the page opened cold from disk (a fresh profile, no loader): the time
//                         from the start of the navigation to the waiting screen drawn, its
//                         picture loaded (target <= 1 s).
//   BM_WebShippedSize     the shipped folder and its zip: sizes in KiB.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editions/EditionProfile.h"
#include "sim/SimulatedBus.h"
#include "testing/BrowserDriver.h"
#include "testing/HidrawTestbed.h"
#include "testing/TimedLoader.h"

namespace padwright {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Browser;
using testing::EmulatedHidraw;
using testing::HidGrantPolicy;
using testing::HidrawTestbed;
using testing::TimedLoader;

const fs::path kFolder = PADWRIGHT_WEB_FOLDER;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The share `part` (0..1) of the figures: the figure that many of them do not pass.
double Quantile(std::vector<std::uint32_t> figures, double part) {
  if (figures.empty()) return 0;
  const auto at = static_cast<std::size_t>(part * static_cast<double>(figures.size() - 1));
  std::nth_element(figures.begin(), figures.begin() + static_cast<std::ptrdiff_t>(at),
                   figures.end());
  return figures[at];
}

// The loader on the desk: on its endpoints' timing, behind a direct terminal node (plain read()
// and write(), as on the kernel's node); after the firmware is started it leaves, and the pad
// comes back as a gamepad in its socket.
class TimedPad {
 public:
  explicit TimedPad(HidrawTestbed& bed)
      : bed_(bed),
        loader_([this] {
          bed_.Unplug(*node_);
          std::this_thread::sleep_for(std::chrono::milliseconds(sim::kDefaultPadReturnMs));
          const UsbIdentity pad = GamepadIdentity();
          bed_.Plug(testing::HidrawDeviceSetup(pad.vendorId, pad.productId).Port(port_));
        }),
        node_(&bed.Plug(testing::HidrawDeviceSetup(LoaderVid, LoaderPid)
                            .Node(testing::HidrawNode::DirectTerminal),
                        [this](EmulatedHidraw& self, std::span<const std::uint8_t> report) {
                          loader_.OnWrite(self, report);
                        })),
        port_(node_->port()) {}

  TimedLoader& loader() { return loader_; }

  // The update as the device saw it, once the firmware was started.
  std::optional<double> UpdateSeconds() {
    const auto first = loader_.firstRequestAt();
    const auto run = loader_.runRequestAt();
    if (!first || !run) return std::nullopt;
    return Seconds(*run - *first);
  }

 private:
  HidrawTestbed& bed_;
  TimedLoader loader_;
  EmulatedHidraw* node_;
  std::string port_;
};

// padwright-cli update as a program of its own (it inherits the preload and the testbed).
int RunCli() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* null = "/dev/null";
    if (!std::freopen(null, "w", stdout) || !std::freopen(null, "w", stderr)) _exit(126);
    ::execl(PADWRIGHT_CLI_BINARY, PADWRIGHT_CLI_BINARY, "update", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_WebUpdate(benchmark::State& state) {
  if (!HidGrantPolicy::Possible()) {
    state.SkipWithError("needs root: the browser's policy grants the page the pad");
    return;
  }
  HidGrantPolicy policy;
  double cliS = 0;
  double webS = 0;
  double cliProcessS = 0;
  double verdictS = 0;
  double exchanges = 0;
  std::vector<double> ratios;
  std::vector<std::uint32_t> cliTurnarounds;
  std::vector<std::uint32_t> webTurnarounds;
  for (auto _ : state) {
    {
      HidrawTestbed bed;
      TimedPad pad(bed);
      const auto start = Clock::now();
      if (RunCli() != 0) {
        state.SkipWithError("padwright-cli update failed");
        return;
      }
      cliProcessS = Seconds(Clock::now() - start);
      cliS = pad.UpdateSeconds().value_or(0);
      const std::vector<std::uint32_t> turnarounds = pad.loader().turnaroundsUs();
      cliTurnarounds.insert(cliTurnarounds.end(), turnarounds.begin(), turnarounds.end());
    }
    {
      HidrawTestbed bed;
      TimedPad pad(bed);
      Browser browser;
      browser.Open("file://" + (kFolder / "index.html").string());
      if (!browser.WaitFor("!!document.getElementById('BitBtn1') && "
                           "!document.getElementById('BitBtn1').hidden",
                           std::chrono::seconds(20))) {
        state.SkipWithError("the page did not show the ready screen");
        return;
      }
      browser.ClickElement("BitBtn1");
      const auto pressed = Clock::now();
      while (!pad.loader().runRequestAt() && Clock::now() - pressed < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!browser.WaitFor("!document.getElementById('Image17').hidden",
                           std::chrono::seconds(30))) {
        const std::string shown = browser.Evaluate(
            "[...document.querySelectorAll('#stage > *')].filter((e) => !e.hidden)"
            ".map((e) => e.id + (e.textContent ? ': ' + e.textContent : '')).join(', ')");
        state.SkipWithError(("the page did not show success: " + shown).c_str());
        return;
      }
      verdictS = Seconds(Clock::now() - pressed);
      webS = pad.UpdateSeconds().value_or(0);
      exchanges = static_cast<double>(pad.loader().requests());
      const std::vector<std::uint32_t> turnarounds = pad.loader().turnaroundsUs();
      webTurnarounds.insert(webTurnarounds.end(), turnarounds.begin(), turnarounds.end());
    }
    if (cliS > 0) ratios.push_back(webS / cliS);
  }
  // Each iteration measures both, one after the other: the median of their ratios, and the best,
  // on a machine whose other work comes and goes.
  std::sort(ratios.begin(), ratios.end());
  state.counters["cli_update_s"] = cliS;
  state.counters["web_update_s"] = webS;
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["best_ratio"] = ratios.empty() ? 0 : ratios.front();
  state.counters["cli_process_s"] = cliProcessS;
  state.counters["web_press_to_verdict_s"] = verdictS;
  state.counters["exchanges"] = exchanges;
  state.counters["cli_turnaround_us"] = Quantile(cliTurnarounds, 0.5);
  state.counters["cli_turnaround_p95_us"] = Quantile(cliTurnarounds, 0.95);
  state.counters["web_turnaround_us"] = Quantile(webTurnarounds, 0.5);
  state.counters["web_turnaround_p95_us"] = Quantile(webTurnarounds, 0.95);
}
BENCHMARK(BM_WebUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sends one report and waits for its echo, `count` times over; resolves the microseconds each
// took on average, or a text saying what failed.
constexpr const char* kEchoLoop = R"(
  (async (count) => {
    const [device] = await navigator.hid.getDevices();
    if (!device) return 'no device';
    await device.open();
    const report = new Uint8Array(64);
    let echoed = null;
    device.addEventListener('inputreport', () => { if (echoed) echoed(); });
    const start = performance.now();
    for (let i = 0; i < count; ++i) {
      const echo = new Promise((resolve) => { echoed = resolve; });
      await device.sendReport(0, report);
      await echo;
    }
    const us = (performance.now() - start) * 1000 / count;
    await device.close();
    return us;
  })
)";

void BM_WebEchoFloor(benchmark::State& state) {
  if (!HidGrantPolicy::Possible()) {
    state.SkipWithError("needs root: the browser's policy grants the page the device");
    return;
  }
  HidGrantPolicy policy;
  HidrawTestbed bed;
  bed.Plug(
      testing::HidrawDeviceSetup(LoaderVid, LoaderPid).Node(testing::HidrawNode::DirectTerminal),
      testing::EchoReport);
  // A page of the shipped folder's origin (files) with nothing of its own on it.
  Browser browser;
  browser.Open("file://" + (kFolder / "LICENSE.txt").string());
  constexpr int kExchanges = 2000;
  double us = 0;
  for (auto _ : state) {
    const testing::Json result =
        browser.Evaluate(std::string(kEchoLoop) + "(" + std::to_string(kExchanges) + ")");
    if (!result.is_number()) {
      state.SkipWithError(("the echo loop failed: " + result.dump()).c_str());
      return;
    }
    us = result.get<double>();
  }
  state.counters["us_per_exchange"] = us;
}
BENCHMARK(BM_WebEchoFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Marks the moment the waiting screen is drawn, in the page's own time (milliseconds since its
// navigation began): its picture shown and loaded, the instructions' strip shown.
constexpr const char* kWatchWaitingScreen = R"(
  (() => {
    const drawn = () => {
      const picture = document.getElementById('Image12');
      const strip = document.getElementById('Image20');
      return picture && strip && !picture.hidden && !strip.hidden && picture.complete &&
             picture.naturalWidth > 0;
    };
    const look = () => {
      if (window.padwrightWaitingAt === undefined && drawn()) {
        window.padwrightWaitingAt = performance.now();
      }
    };
    new MutationObserver(look).observe(document, {subtree: true, childList: true,
                                                  attributes: true});
    document.addEventListener('load', look, true);
  })();
)";

void BM_WebWaitingScreen(benchmark::State& state) {
  double worstMs = 0;
  double totalMs = 0;
  int loads = 0;
  for (auto _ : state) {
    Browser browser;  // a fresh profile: nothing cached
    browser.Attach();
    browser.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kWatchWaitingScreen}});
    browser.Open("file://" + (kFolder / "index.html").string());
    if (!browser.WaitFor("window.padwrightWaitingAt !== undefined", std::chrono::seconds(10),
                         std::chrono::milliseconds(5))) {
      state.SkipWithError("no waiting screen");
      return;
    }
    const double ms = browser.Evaluate("window.padwrightWaitingAt").get<double>();
    worstMs = std::max(worstMs, ms);
    totalMs += ms;
    ++loads;
  }
  state.counters["waiting_screen_ms"] = totalMs / loads;
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_WebWaitingScreen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uintmax_t FolderBytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

void BM_WebShippedSize(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(FolderBytes(kFolder));
  }
  const fs::path zip = kFolder.string() + ".zip";
  state.counters["folder_kib"] = static_cast<double>(FolderBytes(kFolder)) / 1024;
  state.counters["script_kib"] =
      static_cast<double>(fs::file_size(kFolder / "padwright.js")) / 1024;
  state.counters["pictures_kib"] = static_cast<double>(FolderBytes(kFolder / "pictures")) / 1024;
  state.counters["zip_kib"] =
      fs::exists(zip) ? static_cast<double>(fs::file_size(zip)) / 1024 : 0.0;
}
BENCHMARK(BM_WebShippedSize)->Iterations(1);

}  // namespace
}  // namespace padwright

BENCHMARK_MAIN();
