// padwright-second: the second edition's updater on the machine's hidraw devices.
#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "hid/PlatformDevices.h"

int main(int argc, char** argv) {
  return padwright::RunWindowProgram(
      argc, argv, {.name = "padwright-second", .version = PADWRIGHT_VERSION},
      [](QApplication& app, const padwright::WindowProgramOptions& options) {
        // Declared before the wizard, which is built on a reference to it: locals are destroyed in
        // reverse order, so the devices outlast the window, the run and the notification
        // registration once the event loop returns.
        const std::unique_ptr<padwright::DeviceServices> os = padwright::OpenPlatformDevices();
        padwright::QtWizard wizard(*os, padwright::SecondEdition(), padwright::GamepadIdentity(),
                                   options.language);
        wizard.window().show();
        return app.exec();
      });
}
