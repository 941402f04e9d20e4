// padwright-second: the second edition's updater on the machine's hidraw devices.
#include "app/qt/Program.h"
#include "app/qt/QtWizard.h"
#include "hid/linux/LinuxDeviceServices.h"

int main(int argc, char** argv) {
  return padwright::RunWindowProgram(argc, argv, "padwright-second", [](QApplication& app) {
    padwright::LinuxDeviceServices os;
    padwright::QtWizard wizard(os, padwright::SecondEdition(), padwright::GamepadIdentity());
    wizard.window().show();
    return app.exec();
  });
}
