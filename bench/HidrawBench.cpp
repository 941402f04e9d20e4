// Speed figures of the Linux adapter in real time, against the pad's loader emulated behind
// /dev/hidrawN nodes (umockdev). Runs under libumockdev-preload.so.0 (tools/bench.sh sets it).
//
//   BM_HidrawUpdate      a whole update of the second edition through hidraw, the loader
//                        answering on a full-speed timing model (1 ms frames each way, its
//                        processing times): the updater's CPU time against the wall time (waits
//                        must block), and the wall time per exchange against the emulator's own
//                        round trip (the host must add next to nothing).
//   BM_HidrawEchoFloor   one write and the read of its immediate echo through the adapter and the
//                        emulated node: the transport's own cost under every exchange.
//   BM_HidrawDiscovery   finding the loader among 127 hidraw interfaces: time per scan,
//                        enumerations and opens per scan; /sysfs:1 with the identities and ports
//                        read from sysfs (only the loader is opened), /sysfs:0 with the identities
//                        withheld (every interface opened and asked).
//   BM_HidrawStation     the station with four loaders behind their own nodes, each pad coming
//                        back after RunAprom: the wall time against one loader alone, the CPU
//                        time of the station's own threads (its loop and its workers) against
//                        the wall time, and the whole process's (with the emulation beside it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "bench/CpuTime.h"
#include "cli/PlatformStationDevices.h"
#include "cli/Station.h"
#include "editions/EditionProfile.h"
#include "hid/HidDiscovery.h"
#include "hid/linux/LinuxDeviceServices.h"
#include "isp/IspPacket.h"
#include "isp/UpdateRun.h"
#include "sim/EmulatedLoader.h"
#include "sim/SimulatedBus.h"
#include "testing/HidrawTestbed.h"
#include "testing/TimedLoader.h"

namespace padwright {
namespace {

using Clock = std::chrono::steady_clock;
using bench::ProcessCpuSeconds;
using bench::ThreadCpuUs;
using testing::EmulatedHidraw;
using testing::HidrawTestbed;
using testing::TimedLoader;

// The node a benchmark's argument 0 asks for: 1 a direct terminal, whose read() and write() are
// plain calls as on the kernel's node; 0 a node whose every read() and write() umockdev hands to
// its worker thread to be answered there.
testing::HidrawNode NodeOf(const benchmark::State& state) {
  return state.range(0) != 0 ? testing::HidrawNode::DirectTerminal : testing::HidrawNode::Terminal;
}

// Calls an action when the run enters a phase.
class PhaseMarks final : public RunEvents {
 public:
  explicit PhaseMarks(std::map<RunPhase, std::function<void()>> actions)
      : actions_(std::move(actions)) {}
  void OnPhase(RunPhase phase) override {
    if (auto it = actions_.find(phase); it != actions_.end()) it->second();
  }

 private:
  std::map<RunPhase, std::function<void()>> actions_;
};

void BM_HidrawUpdate(benchmark::State& state) {
  double exchanges = 0;
  double wallUs = 0;
  double cpuUs = 0;
  double rttUs = 0;
  double wholeWallUs = 0;
  double wholeCpuUs = 0;
  for (auto _ : state) {
    HidrawTestbed bed;
    TimedLoader timed;
    bed.Plug({0x046D, 0xC52B});
    bed.Plug(testing::HidrawDeviceSetup(LoaderVid, LoaderPid).Node(NodeOf(state)),
             [&timed](EmulatedHidraw& self, std::span<const std::uint8_t> r) {
               timed.OnWrite(self, r);
             });
    LinuxDeviceServices services;
    UpdateRun run(services, SecondEdition(), GamepadIdentity());
    // The programming run: one exchange after the other, nothing else.
    Clock::time_point start;
    Clock::time_point end;
    std::uint64_t cpuStart = 0;
    std::uint64_t cpuEnd = 0;
    PhaseMarks marks({{RunPhase::Programming,
                       [&] {
                         timed.ResetFigures();
                         start = Clock::now();
                         cpuStart = ThreadCpuUs();
                       }},
                      {RunPhase::StartingFirmware, [&] {
                         cpuEnd = ThreadCpuUs();
                         end = Clock::now();
                       }}});
    run.SetEvents(&marks);

    const auto wholeStart = Clock::now();
    const std::uint64_t wholeCpuStart = ThreadCpuUs();
    const RunOutcome outcome = run.Execute();
    const std::uint64_t wholeCpuEnd = ThreadCpuUs();
    const auto wholeEnd = Clock::now();
    if (outcome.result != RunResult::Programmed) {
      state.SkipWithError(("update failed: " + DescribeFailure(outcome.failure)).c_str());
      break;
    }
    exchanges = static_cast<double>(timed.answered());
    wallUs = std::chrono::duration<double, std::micro>(end - start).count();
    cpuUs = static_cast<double>(cpuEnd - cpuStart);
    rttUs = static_cast<double>(timed.roundTripUs());
    wholeWallUs = std::chrono::duration<double, std::micro>(wholeEnd - wholeStart).count();
    wholeCpuUs = static_cast<double>(wholeCpuEnd - wholeCpuStart);
  }
  state.counters["exchanges"] = exchanges;
  state.counters["wall_s"] = wallUs / 1e6;
  state.counters["cpu_s"] = cpuUs / 1e6;
  state.counters["cpu_pct"] = 100.0 * cpuUs / wallUs;
  state.counters["update_cpu_pct"] = 100.0 * wholeCpuUs / wholeWallUs;
  state.counters["wall_per_exchange_ms"] = wallUs / exchanges / 1000.0;
  state.counters["emulator_rtt_ms"] = rttUs / exchanges / 1000.0;
  state.counters["wall_vs_rtt"] = wallUs / rttUs;
}
BENCHMARK(BM_HidrawUpdate)
    ->ArgName("direct")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under every exchange: a write and the read of its answer through the adapter and the
// emulated node, the device answering at once. Whatever the updater's exchanges take beyond the
// emulator's round trip should come down to this.
void BM_HidrawEchoFloor(benchmark::State& state) {
  HidrawTestbed bed;
  bed.Plug(testing::HidrawDeviceSetup(LoaderVid, LoaderPid).Node(NodeOf(state)),
           testing::EchoReport);
  LinuxDeviceServices services;
  const std::unique_ptr<HidConnection> device = FindHidDevice(services, LoaderVid, LoaderPid);
  if (!device) {
    state.SkipWithError("no device");
    return;
  }
  Report request{};
  Report reply{};
  for (auto _ : state) {
    if (device->Write(request, 1000).status != IoStatus::Completed ||
        device->Read(reply, 1000).status != IoStatus::Completed)
      state.SkipWithError("exchange failed");
  }
  state.counters["us_per_exchange"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HidrawEchoFloor)
    ->ArgName("direct")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The port, counting how a scan uses it. With `identities` off the list carries bare paths, as
// where sysfs tells nothing, so a scan has to open every interface to learn its IDs.
class CountingServices final : public DeviceServices {
 public:
  CountingServices(DeviceServices& services, bool identities)
      : services_(services), identities_(identities) {}
  std::vector<std::string> ListHidInterfaces() override {
    ++enumerations;
    return services_.ListHidInterfaces();
  }
  std::vector<HidInterface> DescribeHidInterfaces() override {
    ++enumerations;
    std::vector<HidInterface> list = services_.DescribeHidInterfaces();
    if (!identities_) {
      for (HidInterface& entry : list) entry.identity.reset();
    }
    return list;
  }
  std::unique_ptr<HidConnection> Open(const std::string& path) override {
    ++opens;
    return services_.Open(path);
  }
  OpenResult OpenInterface(const std::string& path) override {
    ++opens;
    return services_.OpenInterface(path);
  }
  std::uint32_t TickCount() override { return services_.TickCount(); }
  void Sleep(Milliseconds ms) override { services_.Sleep(ms); }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
    return services_.RegisterForNotifications();
  }
  std::uint64_t enumerations = 0;
  std::uint64_t opens = 0;

 private:
  DeviceServices& services_;
  bool identities_;
};

// Argument 1: identities from sysfs (only the loader is opened); 0: every interface opened.
void BM_HidrawDiscovery(benchmark::State& state) {
  HidrawTestbed bed;
  for (int i = 0; i < 126; ++i) bed.Plug({0x1209, static_cast<std::uint16_t>(0x1000 + i)});
  bed.Plug({LoaderVid, LoaderPid});
  LinuxDeviceServices hidraw;
  const std::size_t interfaces = hidraw.ListHidInterfaces().size();
  CountingServices services(hidraw, state.range(0) != 0);
  for (auto _ : state) {
    if (!FindHidDevice(services, LoaderVid, LoaderPid)) state.SkipWithError("loader not found");
  }
  const auto scans = static_cast<double>(state.iterations());
  state.counters["interfaces"] = static_cast<double>(interfaces);
  state.counters["enumerations_per_scan"] = static_cast<double>(services.enumerations) / scans;
  state.counters["opens_per_scan"] = static_cast<double>(services.opens) / scans;
}
BENCHMARK(BM_HidrawDiscovery)
    ->ArgName("sysfs")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bench's desk: plugs and pulls nodes for several pads, one at a time.
class Desk {
 public:
  explicit Desk(HidrawTestbed& bed) : bed_(bed) {}
  EmulatedHidraw& Plug(const testing::HidrawDeviceSetup& setup,
                       EmulatedHidraw::WriteHandler onWrite = {}) {
    const std::lock_guard lock(mutex_);
    return bed_.Plug(setup, std::move(onWrite));
  }
  void Unplug(EmulatedHidraw& device) {
    const std::lock_guard lock(mutex_);
    bed_.Unplug(device);
  }

 private:
  HidrawTestbed& bed_;
  std::mutex mutex_;
};

// A pad in ISP mode behind its own node: its loader answers on the timing model, and once told
// to start the firmware the loader leaves and the pad comes back under its own identity as the
// simulated pad's does (kDefaultPadReturnMs later).
class PadAtTheDesk {
 public:
  PadAtTheDesk(Desk& desk, testing::HidrawNode node)
      : desk_(desk),
        timed_([this] {
          desk_.Unplug(*node_);
          std::this_thread::sleep_for(std::chrono::milliseconds(sim::kDefaultPadReturnMs));
          const UsbIdentity pad = GamepadIdentity();
          desk_.Plug({pad.vendorId, pad.productId});
        }),
        node_(&desk.Plug(testing::HidrawDeviceSetup(LoaderVid, LoaderPid).Node(node),
                         [this](EmulatedHidraw& self, std::span<const std::uint8_t> report) {
                           timed_.OnWrite(self, report);
                         })) {}

 private:
  Desk& desk_;
  TimedLoader timed_;
  EmulatedHidraw* node_;
};

// The station's devices, counting the CPU time of the threads that use them: a worker takes its
// services first thing on its thread and drops them last thing there, so the services object
// sees the whole of the worker's CPU time.
class CountingStationDevices final : public cli::StationDevices {
 public:
  DeviceServices& services() override { return devices_.services(); }
  std::unique_ptr<DeviceServices> WorkerServices() override {
    return std::make_unique<ThreadServices>(devices_.WorkerServices(), workerCpuUs_);
  }
  std::unique_ptr<DeviceWaiter> Waiter(DeviceServices& services, int wakeFd) override {
    return devices_.Waiter(services, wakeFd);
  }
  double workerCpuS() const { return static_cast<double>(workerCpuUs_.load()) / 1e6; }

 private:
  class ThreadServices final : public DeviceServices {
   public:
    ThreadServices(std::unique_ptr<DeviceServices> services, std::atomic<std::uint64_t>& total)
        : services_(std::move(services)), total_(total), startUs_(ThreadCpuUs()) {}
    ~ThreadServices() override { total_ += ThreadCpuUs() - startUs_; }
    ThreadServices(const ThreadServices&) = delete;
    ThreadServices& operator=(const ThreadServices&) = delete;

    std::vector<std::string> ListHidInterfaces() override { return services_->ListHidInterfaces(); }
    std::unique_ptr<HidConnection> Open(const std::string& path) override {
      return services_->Open(path);
    }
    // Passed on as they are, so the worker learns identities from the list as the station's own
    // services do, rather than opening every interface to ask.
    std::vector<HidInterface> DescribeHidInterfaces() override {
      return services_->DescribeHidInterfaces();
    }
    OpenResult OpenInterface(const std::string& path) override {
      return services_->OpenInterface(path);
    }
    std::uint32_t TickCount() override { return services_->TickCount(); }
    void Sleep(Milliseconds ms) override { services_->Sleep(ms); }
    std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
      return services_->RegisterForNotifications();
    }

   private:
    std::unique_ptr<DeviceServices> services_;
    std::atomic<std::uint64_t>& total_;
    std::uint64_t startUs_;
  };

  cli::PlatformStationDevices devices_;
  std::atomic<std::uint64_t> workerCpuUs_{0};
};

struct StationFigures {
  double wallS = 0;
  double cpuS = 0;         // the whole process: the station and the emulation beside it
  double stationCpuS = 0;  // the station's own threads: its loop and its workers
  double loopCpuS = 0;     // the station's loop alone
  int code = -1;
};

StationFigures RunStationOnHidraw(int loaders, testing::HidrawNode node) {
  HidrawTestbed bed;
  Desk desk(bed);
  desk.Plug({0x046D, 0xC52B});
  std::list<PadAtTheDesk> pads;
  for (int i = 0; i < loaders; ++i) pads.emplace_back(desk, node);
  CountingStationDevices devices;
  cli::StationOptions options;
  options.count = static_cast<std::size_t>(loaders);
  std::ostringstream out;
  std::ostringstream err;
  cli::Console console{out, err, false, false};
  const double cpu = ProcessCpuSeconds();
  const std::uint64_t loopCpuUs = ThreadCpuUs();
  const auto start = Clock::now();
  StationFigures figures;
  figures.code = cli::RunStation(devices, console, options);
  figures.wallS = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpuS = ProcessCpuSeconds() - cpu;
  figures.loopCpuS = static_cast<double>(ThreadCpuUs() - loopCpuUs) / 1e6;
  figures.stationCpuS = figures.loopCpuS + devices.workerCpuS();
  return figures;
}

void BM_HidrawStation(benchmark::State& state) {
  const testing::HidrawNode node = NodeOf(state);
  const int loaders = static_cast<int>(state.range(1));
  StationFigures one;
  StationFigures many;
  for (auto _ : state) {
    one = RunStationOnHidraw(1, node);
    many = RunStationOnHidraw(loaders, node);
  }
  if (one.code != 0 || many.code != 0) {
    state.SkipWithError("a pad failed at the station");
    return;
  }
  state.counters["loaders"] = loaders;
  state.counters["one_wall_s"] = one.wallS;
  state.counters["many_wall_s"] = many.wallS;
  state.counters["ratio"] = many.wallS / one.wallS;  // target <= 1.15
  state.counters["one_station_cpu_pct"] = 100.0 * one.stationCpuS / one.wallS;
  state.counters["many_station_cpu_pct"] = 100.0 * many.stationCpuS / many.wallS;  // <= 10
  state.counters["many_loop_cpu_pct"] = 100.0 * many.loopCpuS / many.wallS;
  state.counters["many_process_cpu_pct"] = 100.0 * many.cpuS / many.wallS;
}
BENCHMARK(BM_HidrawStation)
    ->ArgNames({"direct", "loaders"})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace padwright

BENCHMARK_MAIN();
