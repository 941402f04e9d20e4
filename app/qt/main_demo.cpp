// padwright-demo: the second edition's window on the simulated pad, in real time. The pad comes
// up in loader mode a few seconds after the start, "Update" programs it at the speed of a real
// pad, and after the run it returns as a gamepad.
#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedPad.h"

namespace {

constexpr padwright::Milliseconds kLoaderArrivalMs = 3000;

}  // namespace

int main(int argc, char** argv) {
  return padwright::RunWindowProgram(argc, argv, "padwright-demo", [](QApplication& app) {
    using padwright::sim::SimulatedPad;
    SimulatedPad pad(padwright::sim::ClockMode::RealTime);
    const padwright::EditionProfile& edition = padwright::SecondEdition();
    padwright::sim::ApplyScenario(pad, "success", edition, padwright::GamepadIdentity(),
                                  pad.Now() + kLoaderArrivalMs);
    padwright::QtWizard wizard(pad, edition, padwright::GamepadIdentity(),
                               [&pad](padwright::DeviceEventSource::Registration registration,
                                      padwright::DeviceEventSource::Deliver deliver) {
                                 return std::make_unique<padwright::SimulatedDeviceEvents>(
                                     pad, std::move(registration), std::move(deliver));
                               });
    wizard.window().show();
    return app.exec();
  });
}
