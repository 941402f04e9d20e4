// padwright-demo: the second edition's window on the simulated pad, in real time. The pad comes
// up in loader mode a few seconds after the start, "Update" programs it at the speed of a real
// pad, and after the run it returns as a gamepad, or does what the scenario chosen with
// --scenario makes it do, so that every screen of the window can be seen without a pad.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedBus.h"

namespace {

constexpr padwright::Milliseconds kLoaderArrivalMs = 3000;
constexpr std::string_view kProgram = "padwright-demo";

std::string ScenarioHelp() {
  std::string text =
      "This window runs on a simulated pad, not on a real one.\n"
      "  --scenario NAME   what the simulated pad does (default: success):\n";
  for (std::string_view name : padwright::sim::ScenarioNames()) {
    text += "      ";
    text += name;
    text += std::string(12 > name.size() ? 12 - name.size() : 1, ' ');
    text += padwright::sim::ScenarioDescription(name);
    text += '\n';
  }
  return text;
}

// The scenario the arguments ask for ("--scenario NAME" or "--scenario=NAME"), "success" when
// none; nothing, after saying why, when the name is missing or unknown.
std::optional<std::string> ChosenScenario(int argc, char** argv) {
  std::string scenario = "success";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scenario") {
      if (i + 1 >= argc) {
        std::cerr << kProgram << ": --scenario needs a name\n";
        return std::nullopt;
      }
      scenario = argv[++i];
    } else if (arg.starts_with("--scenario=")) {
      scenario = arg.substr(std::string_view("--scenario=").size());
    }
  }
  if (!padwright::sim::IsScenario(scenario)) {
    std::cerr << kProgram << ": unknown scenario \"" << scenario << "\"; the scenarios are:";
    for (std::string_view name : padwright::sim::ScenarioNames()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return std::nullopt;
  }
  return scenario;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string details = ScenarioHelp();
  if (const std::optional<int> answered = padwright::AnswerInfoOption(
          argc, argv, kProgram, std::cout, {.usage = "[--scenario NAME] ", .details = details})) {
    return *answered;
  }
  const std::optional<std::string> scenario = ChosenScenario(argc, argv);
  if (!scenario) return 2;
  return padwright::RunWindowProgram(argc, argv, kProgram, [&scenario](QApplication& app) {
    using padwright::sim::SimulatedBus;
    SimulatedBus pad(padwright::sim::ClockMode::RealTime);
    const padwright::EditionProfile& edition = padwright::SecondEdition();
    padwright::sim::ApplyScenario(pad, *scenario, edition, padwright::GamepadIdentity(),
                                  pad.Now() + kLoaderArrivalMs);
    padwright::QtWizard wizard(pad, edition, padwright::GamepadIdentity(),
                               [&pad](padwright::DeviceEventSource::Registration registration,
                                      padwright::DeviceEventSource::Deliver deliver) {
                                 return std::make_unique<padwright::SimulatedDeviceEvents>(
                                     pad, std::move(registration), std::move(deliver));
                               });
    // Nobody may take the window for the real updater.
    wizard.window().setWindowTitle(
        QString::fromUtf8(edition.caption.data(), static_cast<qsizetype>(edition.caption.size())) +
        QStringLiteral(" (simulation)"));
    wizard.window().show();
    return app.exec();
  });
}
