// padwright-cli: reads the command line, sets up the process (signals, the console) and the
// devices (the hidraw backend, the simulated pad in real time, or a replayed trace), and runs one
// command from the command library. Every way out ends in one result: the human line or one JSON
// object on stdout, with the same exit code.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/DeviceWaiters.h"
#include "cli/PlatformStationDevices.h"
#include "cli/ProcessSignals.h"
#include "cli/Replay.h"
#include "cli/Reporting.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "cli/StationDevices.h"
#include "editions/EditionProfile.h"
#include "hid/PlatformDevices.h"
#include "text/LanguageChoice.h"
#include "text/Message.h"

namespace {

using namespace padwright;
using namespace padwright::cli;

// The devices a command runs on.
class Devices {
 public:
  // Without `simulate`: the real HID devices of this machine.
  Devices(const Invocation& run, const EditionProfile& edition, int wakeFd) {
    const std::string& scenario = run.scenario;
    if (run.simulate && scenario.starts_with(kReplayPrefix)) {
      replay_ = std::make_unique<Replay>(ReadTrace(scenario.substr(kReplayPrefix.size())),
                                         GamepadIdentity());
      return;
    }
    if (run.simulate) {
      simulation_ = std::make_unique<Simulation>(sim::ClockMode::RealTime, scenario, edition,
                                                 GamepadIdentity(), run.update.wait, wakeFd);
      return;
    }
    services_ = OpenPlatformDevices();
    waiter_ = std::make_unique<NotificationWaiter>(*services_, wakeFd);
  }

  DeviceServices& services() {
    if (replay_) return *replay_;
    return simulation_ ? simulation_->pad() : *services_;
  }
  DeviceWaiter& waiter() {
    if (replay_) return replay_->waiter();
    return simulation_ ? simulation_->waiter() : *waiter_;
  }

  // What a replay says about the run once it has its result: empty, or how it left the trace.
  std::string ReplayProblem(const padwright::text::Language& say) const {
    if (!replay_) return {};
    const std::string problem = replay_->Problem(say);
    if (problem.empty()) return problem;
    // Translators: {problem} says where the run and the trace it replays parted.
    return say(padwright::text::Msg("replay: {problem}"), {{"problem", problem}});
  }

 private:
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<Simulation> simulation_;
  std::unique_ptr<DeviceServices> services_;
  std::unique_ptr<NotificationWaiter> waiter_;
};

// The widths of the terminals on stderr and stdout, measured again after each resize.
class TerminalWidths {
 public:
  explicit TerminalWidths(ProcessSignals& signals) : signals_(signals) { Measure(); }
  int Err() {
    if (signals_.TakeResize()) Measure();
    return err_;
  }
  int Out() {
    if (signals_.TakeResize()) Measure();
    return out_;
  }

 private:
  void Measure() {
    err_ = Of(STDERR_FILENO);
    out_ = Of(STDOUT_FILENO);
  }
  static int Of(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return ProgressDisplay::kDefaultColumns;
  }
  ProcessSignals& signals_;
  int err_ = ProgressDisplay::kDefaultColumns;
  int out_ = ProgressDisplay::kDefaultColumns;
};

int RunStationCommand(const Invocation& run, Console& console, const EditionProfile& edition,
                      const FirmwareFile* firmware) {
  StationOptions station;
  station.edition = run.update.edition;
  station.firmware = firmware;
  station.logPath = run.logPath;
  station.csvPath = run.csvPath;
  station.settleMs = run.update.settleMs;
  station.count = run.count;
  if (run.simulate) {
    station.simulation = run.scenario;
    Simulation simulation(sim::ClockMode::RealTime, run.scenario, edition, GamepadIdentity(),
                          false);
    SimulatedStationDevices devices(simulation.pad());
    return RunStation(devices, console, station);
  }
  PlatformStationDevices devices;
  return RunStation(devices, console, station);
}

int Execute(const Invocation& run, Console& console, ProcessSignals& signals) {
  if (run.command == "hex") return RunHex(console, run.hex);

  // An image from a file is checked completely before any device is looked at.
  std::unique_ptr<FirmwareFile> firmware;
  if (!run.firmware.path.empty()) {
    FirmwareFileResult loaded = LoadFirmwareFile(run.firmware);
    if (!loaded) {
      return RefuseFirmware(console, run.json, run.command.c_str(), run.firmware.path, loaded);
    }
    if (console.verbosity != Verbosity::Quiet) {
      for (const std::string& warning : loaded.warnings)
        console.err << kDiagnosticPrefix
                    << console.language(padwright::text::Msg("warning: {warning}"),
                                        {{"warning", warning}})
                    << '\n'
                    << std::flush;
    }
    firmware = std::move(loaded.file);
  }
  const EditionProfile& edition = firmware ? firmware->profile() : *FindEdition(run.update.edition);
  if (run.command == "station") return RunStationCommand(run, console, edition, firmware.get());

  Devices devices(run, edition, signals.wakeHandle());
  console.lastWord = [&devices](const padwright::text::Language& say) {
    return devices.ReplayProblem(say);
  };

  if (run.command == "list") {
    ListOptions list;
    list.json = run.json;
    if (run.simulate) list.simulation = run.scenario;
    return RunList(devices.services(), console, list);
  }
  if (run.command == "info") {
    InfoOptions info;
    static_cast<SessionOptions&>(info) = run.update;
    if (run.simulate) info.simulation = run.scenario;
    return RunInfo(devices.services(), devices.waiter(), console, info);
  }
  UpdateOptions update = run.update;
  update.firmware = firmware.get();
  update.traceBus = true;
  if (run.simulate) update.simulation = run.scenario;
  return RunUpdate(devices.services(), devices.waiter(), console, update);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  ProcessSignals signals;
  TerminalWidths widths(signals);
  // A terminal that takes no escape sequences is written to as a file is.
  const bool escapes = TerminalTakesEscapes(std::getenv("TERM"));
  Console console{std::cout, std::cerr, escapes && ::isatty(STDOUT_FILENO) == 1,
                  escapes && ::isatty(STDERR_FILENO) == 1};
  console.columns = [&widths] { return widths.Err(); };
  console.outColumns = [&widths] { return widths.Out(); };
  console.interruption = &signals;
  console.language =
      padwright::text::FromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });

  const bool json = MentionsJson(arguments);
  Json context;
  const std::string named = MentionedCommand(arguments);
  context["command"] = named.empty() ? Json() : Json(named);
  try {
    // --lang comes first, so that the refusal of the rest of the line speaks it too.
    if (const std::optional<std::string> tag = MentionedLanguage(arguments)) {
      if (const std::optional<padwright::text::Language> asked =
              padwright::text::FindLanguage(*tag)) {
        console.language = *asked;
      }
    }
    const Invocation run = ParseCommandLine(arguments, console.language);
    console.language = run.language;
    context["command"] = run.command.empty() ? Json() : Json(run.command);
    switch (run.action) {
      case Invocation::Action::Help:
        std::cout << HelpText(run.command, console.language) << std::flush;
        return kExitSuccess;
      case Invocation::Action::Version:
        std::cout << VersionText(PADWRIGHT_VERSION) << std::flush;
        return kExitSuccess;
      case Invocation::Action::Run:
        break;
    }
    console.verbosity = run.verbosity;
    return Execute(run, console, signals);
  } catch (const UsageError& e) {
    context["command"] = e.command().empty() ? Json() : Json(e.command());
    return ReportError(console, json, context, kExitUsage, e.what(),
                       std::string(kDiagnosticPrefix) + e.what(),
                       std::string(kDiagnosticPrefix) + e.said());
  } catch (const std::exception& e) {
    // Translators: {reason} is what went wrong, in English.
    constexpr padwright::text::Message kError = padwright::text::Msg("error: {reason}");
    return ReportError(
        console, json, context, kExitError, e.what(),
        std::string(kDiagnosticPrefix) + "error: " + e.what(),
        std::string(kDiagnosticPrefix) + console.language(kError, {{"reason", e.what()}}));
  }
}
