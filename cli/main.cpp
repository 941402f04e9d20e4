// padwright-cli: parses the command line, picks the device services (the hidraw backend, or the
// simulated pad in real time) and runs one command from the command library.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/Commands.h"
#include "cli/DeviceWaiter.h"
#include "cli/Replay.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "editions/EditionProfile.h"
#ifdef PADWRIGHT_CLI_HIDRAW
#include "hid/linux/LinuxDeviceServices.h"
#endif

namespace {

using namespace padwright;
using namespace padwright::cli;

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  other error (unreadable or bad file, trace not writable, no device access)\n"
    "  2  bad usage\n"
    "  3  no loader found\n"
    "  4  connecting to the loader failed (no answer, version refused, ...)\n"
    "  5  programming or checksum verification failed\n"
    "  6  programmed and verified, but the loader stayed or the pad did not come back\n";

// The devices a command runs on.
class Devices {
 public:
  // `scenario` empty: the real HID devices of this machine.
  Devices(const std::string& scenario, bool simulate, const EditionProfile& edition,
          bool loaderLater) {
    if (simulate && scenario.starts_with(kReplayPrefix)) {
      replay_ = std::make_unique<Replay>(ReadTrace(scenario.substr(kReplayPrefix.size())),
                                         GamepadIdentity());
      return;
    }
    if (simulate) {
      simulation_ = std::make_unique<Simulation>(sim::ClockMode::RealTime, scenario, edition,
                                                 GamepadIdentity(), loaderLater);
      return;
    }
#ifdef PADWRIGHT_CLI_HIDRAW
    os_ = std::make_unique<LinuxDeviceServices>();
    waiter_ = std::make_unique<NotificationWaiter>(*os_);
#else
    throw std::runtime_error(
        "this build has no HID backend for real devices; use --simulate to run on the simulated "
        "pad");
#endif
  }

  DeviceServices& os() {
    if (replay_) return *replay_;
    return simulation_ ? simulation_->pad() : *os_;
  }
  DeviceWaiter& waiter() {
    if (replay_) return replay_->waiter();
    return simulation_ ? simulation_->waiter() : *waiter_;
  }

  // The command's exit code, unless a replay left the trace: then that is the error.
  int Conclude(int code) const {
    if (!replay_) return code;
    const std::string problem = replay_->Problem();
    if (problem.empty()) return code;
    std::cerr << "padwright-cli: replay: " << problem << '\n';
    return kExitError;
  }

 private:
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<Simulation> simulation_;
  std::unique_ptr<DeviceServices> os_;
  std::unique_ptr<NotificationWaiter> waiter_;
};

CLI::Option* AddSimulate(CLI::App* command, std::string& scenario) {
  return command
      ->add_option("--simulate", scenario,
                   "--simulate or --simulate=SCENARIO: run on the simulated pad in real time "
                   "instead of the real devices; SCENARIO (default: success) is one of the "
                   "names listed below, or replay:FILE to replay a trace written by --trace")
      ->type_name("SCENARIO")
      ->expected(0, 1)
      ->default_str("success")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (value.starts_with(kReplayPrefix) && value.size() > kReplayPrefix.size()) return {};
            for (const std::string& name : SimulationNames())
              if (value == name) return {};
            return "unknown scenario \"" + value + "\"; one of the names below, or replay:FILE";
          },
          "NAME or replay:FILE"));
}

std::string ScenarioFooter() {
  return "Scenarios of --simulate:\n" + SimulationHelp() + "\n" + kExitCodes;
}

Milliseconds ToMilliseconds(double seconds) {
  return static_cast<Milliseconds>(std::llround(seconds * 1000.0));
}

// How the options update and info share describe themselves on each.
struct SessionHelp {
  const char* edition;
  const char* wait;
  const char* json;
};

// A command that runs a session with the loader: its options, and where --simulate lands.
struct SessionCommand {
  CLI::App* command = nullptr;
  CLI::Option* simulate = nullptr;
  std::string scenario;

  SessionCommand(CLI::App& app, const char* name, const char* description, SessionOptions& options,
                 const SessionHelp& help) {
    command = app.add_subcommand(name, description);
    command->add_option("--edition", options.edition, help.edition)
        ->check(
            CLI::IsMember({std::string(SecondEdition().name), std::string(ThirdEdition().name)}))
        ->capture_default_str();
    command->add_flag("--wait", options.wait, help.wait);
    simulate = AddSimulate(command, scenario);
    command
        ->add_option("--trace", options.tracePath,
                     "Write every request and reply as JSON lines to FILE")
        ->type_name("FILE");
    command->add_flag("--json", options.json, help.json);
    command->footer(ScenarioFooter());
  }

  // The devices the command runs on, with the scenario noted in `options`.
  Devices Open(SessionOptions& options) const {
    const bool simulated = simulate->count() > 0;
    if (simulated) options.simulation = scenario;
    return Devices(scenario, simulated, *SessionImage(options), options.wait);
  }
};

// --firmware FILE [--checksum 0xNNNN] [--enciphered]: an image from a file instead of the
// edition's, checked completely before any device is opened.
struct FirmwareChoice {
  FirmwareFileOptions options;
  std::string checksum;
  std::unique_ptr<FirmwareFile> file;

  explicit FirmwareChoice(CLI::App* command) {
    CLI::Option* firmware =
        command
            ->add_option(
                "--firmware", options.path,
                "Write the Intel HEX image FILE instead of the edition's (checked completely "
                "before the loader is touched)")
            ->type_name("FILE");
    command
        ->add_option("--checksum", checksum,
                     "With --firmware: the checksum the loader reports after programming; "
                     "default: the image's Sum16 (required with --enciphered)")
        ->type_name("0xNNNN")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
              return ParseChecksum(value) ? std::string() : "not a 16-bit number: " + value;
            },
            "0xNNNN"))
        ->needs(firmware);
    command
        ->add_flag("--enciphered", options.enciphered,
                   "With --firmware: the file holds the bytes enciphered for a loader that "
                   "deciphers them (as the third edition's does)")
        ->needs(firmware);
  }

  // Loads the file and points `target` at it; the exit code of a refusal, or nullopt when it is
  // good (or none was asked for).
  std::optional<int> Load(Console& console, const char* command, bool json,
                          const FirmwareFile*& target) {
    if (options.path.empty()) return std::nullopt;
    if (!checksum.empty()) options.checksum = ParseChecksum(checksum);
    FirmwareFileResult loaded = LoadFirmwareFile(options);
    if (!loaded) return RefuseFirmware(console, json, command, options.path, loaded);
    file = std::move(loaded.file);
    target = file.get();
    return std::nullopt;
  }
};

int Run(int argc, char** argv) {
  CLI::App app{"padwright-cli " PADWRIGHT_VERSION
               " - updates the firmware of the Halvern USB gamepad through its ISP loader"};
  app.set_version_flag("--version", PADWRIGHT_VERSION);
  app.require_subcommand(1);
  app.footer(kExitCodes);

  UpdateOptions update;
  SessionCommand updateCommand(
      app, "update",
      "Find the loader, connect, program and verify the edition's firmware, start it, and check "
      "that the pad comes back",
      update,
      {"The edition whose firmware is written",
       "Wait for the loader to arrive instead of failing when it is absent",
       "Print one JSON result object on stdout; progress goes to stderr"});
  FirmwareChoice updateFirmware(updateCommand.command);
  double settleSeconds = kDefaultSettleMs / 1000.0;
  updateCommand.command
      ->add_option("--settle", settleSeconds,
                   "Wait at most SECONDS for the loader to leave and the pad to come back")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();

  InfoOptions info;
  SessionCommand infoCommand(
      app, "info",
      "Connect to the loader and show its version, device ID and configuration words; the "
      "loader stays in ISP mode",
      info,
      {"The edition whose firmware is loaded", "Wait for the loader to arrive",
       "Print one JSON result object on stdout"});

  ListOptions list;
  std::string listScenario;
  CLI::App* listCommand =
      app.add_subcommand("list", "List the HID interfaces present, marking the loader and the pad");
  CLI::Option* listSimulate = AddSimulate(listCommand, listScenario);
  listCommand->add_flag("--json", list.json, "Print one JSON result object on stdout");
  listCommand->footer(ScenarioFooter());

  HexOptions hex;
  CLI::App* hexCommand = app.add_subcommand(
      "hex",
      "Load an Intel HEX file as the updater does and show its start address, size and "
      "Sum16");
  hexCommand->add_option("FILE", hex.path, "The Intel HEX file")->required();
  hexCommand->add_flag("--json", hex.json, "Print one JSON result object on stdout");

  // station: every loader that arrives is updated, until interrupted.
  StationOptions station;
  std::string stationScenario;
  double stationSettle = kDefaultSettleMs / 1000.0;
  CLI::App* stationCommand = app.add_subcommand(
      "station",
      "Repair bench: update every loader that arrives, several at once, until Ctrl-C; a table "
      "of the ports and a JSON line per pad in the log");
  stationCommand->add_option("--edition", station.edition, "The edition whose firmware is written")
      ->check(CLI::IsMember({std::string(SecondEdition().name), std::string(ThirdEdition().name)}))
      ->capture_default_str();
  FirmwareChoice stationFirmware(stationCommand);
  stationCommand
      ->add_option("--log", station.logPath, "Append one JSON line per finished pad to FILE")
      ->type_name("FILE");
  stationCommand
      ->add_option("--settle", stationSettle,
                   "Wait at most SECONDS for each loader to leave and its pad to come back")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  stationCommand
      ->add_option("--count", station.count, "Finish after N pads (default: until Ctrl-C)")
      ->type_name("N");
  CLI::Option* stationSimulate =
      stationCommand
          ->add_option("--simulate", stationScenario,
                       "--simulate or --simulate=SCENARIO: run on the simulated pad in real time; "
                       "bench[:N] plugs N loaders (default 4) one after another, some failing")
          ->type_name("SCENARIO")
          ->expected(0, 1)
          ->default_str("bench")
          ->check(CLI::Validator(
              [](std::string& value) -> std::string {
                if (BenchLoaders(value)) return {};
                for (const std::string& name : SimulationNames())
                  if (value == name) return {};
                return "unknown scenario \"" + value + "\"; bench[:N] or one of the names below";
              },
              "bench[:N] or NAME"));
  stationCommand->footer(
      "Scenarios of --simulate:\n  bench[:N]: N loaders (1 to 64, default 4) arriving 0.7 s "
      "apart; of every four the second is pulled while it is written and the fourth is version "
      "39\n" +
      SimulationHelp() +
      "\nExit codes:\n  0  every pad updated\n  1  other error (bad file, log not writable)\n"
      "  2  bad usage\n  5  one or more pads failed\n  130  stopped by a second interrupt\n");
  const auto runStation = [&](Console& console) -> int {
    StationControl control;
    control.WatchSignals();
    if (const std::optional<int> refused =
            stationFirmware.Load(console, "station", false, station.firmware)) {
      return *refused;
    }
    station.settleMs = ToMilliseconds(stationSettle);
    if (stationSimulate->count() > 0) {
      station.simulation = stationScenario;
      const EditionProfile& image =
          station.firmware != nullptr ? station.firmware->profile() : *FindEdition(station.edition);
      Simulation simulation(sim::ClockMode::RealTime, stationScenario, image, GamepadIdentity(),
                            false);
      return RunStation(
          simulation.pad(), [&] { return std::make_unique<SimulatedWaiter>(simulation.pad()); },
          console, station, control);
    }
#ifdef PADWRIGHT_CLI_HIDRAW
    LinuxDeviceServices os;
    return RunStation(
        os, [&] { return std::make_unique<NotificationWaiter>(os); }, console, station, control);
#else
    throw std::runtime_error("this build has no HID backend for real devices; use --simulate");
#endif
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};

  if (*hexCommand) return RunHex(console, hex);
  if (*stationCommand) return runStation(console);

  if (*listCommand) {
    const bool simulate = listSimulate->count() > 0;
    if (simulate) list.simulation = listScenario;
    Devices devices(listScenario, simulate, SecondEdition(), false);
    return RunList(devices.os(), console, list);
  }

  if (*infoCommand.command) {
    Devices devices = infoCommand.Open(info);
    return devices.Conclude(RunInfo(devices.os(), devices.waiter(), console, info));
  }

  if (const std::optional<int> refused =
          updateFirmware.Load(console, "update", update.json, update.firmware)) {
    return *refused;
  }
  update.settleMs = ToMilliseconds(settleSeconds);
  update.traceBus = true;
  Devices devices = updateCommand.Open(update);
  return devices.Conclude(RunUpdate(devices.os(), devices.waiter(), console, update));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "padwright-cli: error: " << e.what() << '\n';
    return kExitError;
  }
}
