// padwright-demo: the second edition's window on the simulated pad, in real time. The pad comes
// up in loader mode a few seconds after the start, "Update" programs it at the speed of a real
// pad, and after the run it returns as a gamepad, or does what the scenario chosen with
// --scenario makes it do, so that every screen of the window can be seen without a pad.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/DemoScenario.h"
#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "sim/SimulatedBus.h"
#include "text/Message.h"

int main(int argc, char** argv) {
  const padwright::WindowProgram program{
      .name = "padwright-demo",
      .version = PADWRIGHT_VERSION,
      .scenarios = padwright::DemoScenarios(),
  };
  return padwright::RunWindowProgram(
      argc, argv, program, [](QApplication& app, const padwright::WindowProgramOptions& options) {
        padwright::sim::SimulatedBus pad(padwright::sim::ClockMode::RealTime);
        const padwright::EditionProfile& edition = padwright::SecondEdition();
        padwright::ApplyDemoScenario(
            pad, options.scenario.value_or(std::string(padwright::kDefaultDemoScenario)), edition,
            padwright::GamepadIdentity());
        padwright::QtWizard wizard(pad, edition, padwright::GamepadIdentity(), options.language,
                                   [&pad](padwright::DeviceEventSource::Registration registration,
                                          padwright::DeviceEventSource::Deliver deliver) {
                                     return std::make_unique<padwright::SimulatedDeviceEvents>(
                                         pad, std::move(registration), std::move(deliver));
                                   });
        // Nobody may take the window for the real updater.
        const std::string title = options.language(padwright::text::Msg("{caption} (simulation)"),
                                                   {{"caption", std::string(edition.caption)}});
        wizard.window().setWindowTitle(QString::fromStdString(title));
        wizard.window().show();
        return app.exec();
      });
}
