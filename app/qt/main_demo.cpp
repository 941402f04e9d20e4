// padwright-demo: the second edition's window on the simulated pad, in real time. The pad comes
// up in loader mode a few seconds after the start, "Update" programs it at the speed of a real
// pad, and after the run it returns as a gamepad, or does what the scenario chosen with
// --scenario makes it do, so that every screen of the window can be seen without a pad. Besides
// the command line's scenarios it has one of its own, for the window only: second-press.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedBus.h"

namespace {

constexpr padwright::Milliseconds kLoaderArrivalMs = 3000;
constexpr padwright::Milliseconds kLoaderBackMs = 1500;
constexpr std::string_view kProgram = "padwright-demo";
constexpr std::string_view kSecondPress = "second-press";
constexpr std::string_view kSecondPressDescription =
    "the loader slips away unnoticed as Update is first pressed and is back 1.5 s later: press "
    "Update again within 5 s";

// The help's lines are at most this wide.
constexpr std::size_t kHelpWidth = 100;

// `text` after `head` (padded to `indent` columns), wrapped at kHelpWidth with the continuation
// lines `indent` columns in.
void AppendWrapped(std::string& out, std::string head, std::string_view text, std::size_t indent) {
  head.resize(std::max(head.size(), indent), ' ');
  std::string line = head;
  bool lineHasWord = false;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  out += line + "\n";
}

std::string ScenarioHelp() {
  std::vector<std::pair<std::string_view, std::string>> scenarios;
  for (std::string_view name : padwright::sim::ScenarioNames())
    scenarios.emplace_back(name, padwright::sim::ScenarioDescription(name));
  scenarios.emplace_back(kSecondPress, kSecondPressDescription);
  // Every description starts in one column, two past the longest name.
  std::size_t column = 0;
  for (const auto& [name, description] : scenarios) column = std::max(column, name.size());
  column += 4 + 2;

  std::string text = "This window runs on a simulated pad, not on a real one.\n\nOptions:\n";
  AppendWrapped(text, "  --scenario NAME",
                "what the simulated pad does (default: success), one of the scenarios below",
                column);
  for (const auto& [name, description] : scenarios)
    AppendWrapped(text, "    " + std::string(name), description, column);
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
  if (!padwright::sim::IsScenario(scenario) && scenario != kSecondPress) {
    std::cerr << kProgram << ": unknown scenario \"" << scenario << "\"; the scenarios are:";
    for (std::string_view name : padwright::sim::ScenarioNames()) std::cerr << ' ' << name;
    std::cerr << ' ' << kSecondPress << '\n';
    return std::nullopt;
  }
  return scenario;
}

// second-press: the loader arrives as in "success", but the moment the window lets go of it
// (the first press of "Update" closes the handle before it looks for the loader again) it leaves
// the bus; the removal reaches the window only after that press has found no loader. It comes back
// in loader mode a moment later, while the first press's judgement is still due.
void ApplySecondPress(padwright::sim::SimulatedBus& pad, const padwright::EditionProfile& edition) {
  const padwright::Milliseconds arrival = pad.Now() + kLoaderArrivalMs;
  padwright::sim::ApplyScenario(pad, "success", edition, padwright::GamepadIdentity(), arrival);
  padwright::sim::LoaderConfig config;
  config.enciphered = edition.enciphered;
  // Due at the same time as the loader's arrival, and run just after it.
  pad.At(arrival, [&pad, config] {
    const std::optional<padwright::sim::DeviceKey> loader = pad.LoaderKey();
    if (!loader) return;
    pad.WhenReleased(*loader, [&pad, config, key = *loader] {
      pad.Unplug(key);
      pad.At(pad.Now() + kLoaderBackMs, [&pad, config] { pad.PlugLoader(config); });
    });
  });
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
    if (*scenario == kSecondPress) {
      ApplySecondPress(pad, edition);
    } else {
      padwright::sim::ApplyScenario(pad, *scenario, edition, padwright::GamepadIdentity(),
                                    pad.Now() + kLoaderArrivalMs);
    }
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
