// Padwright's entry on Windows: --help, --version or a wrong command line answered on the
// terminal, or else the window, the device services that report to it, the wizard behind it and
// the message loop. Built per edition (PADWRIGHT_EDITION names the edition's profile function).
#include <windows.h>

#include <optional>
#include <string>

#include "app/Unit1.h"
#include "app/win32/Win32FormWindow.h"
#include "app/win32/Win32Program.h"
#include "editions/EditionProfile.h"
#include "hid/PlatformDevices.h"
#include "isp/UpdateRun.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  using namespace padwright;
  const EditionProfile& edition = PADWRIGHT_EDITION();
  if (const std::optional<int> answered = win32::AnswerCommandLine(
          win32::CommandLineArguments(), "Padwright for " + std::string(edition.caption),
          PADWRIGHT_VERSION)) {
    return *answered;
  }
  return win32::RunWindowProgram([&] {
    win32::Win32FormWindow window(instance, std::string(edition.caption));
    // Arrivals and removals come to the window as WM_DEVICECHANGE, registered before the wizard
    // looks for the loader.
    const std::unique_ptr<DeviceServices> os = OpenPlatformDevices({window.hwnd()});
    window.ListenForDevices(os->RegisterForNotifications());
    UpdateRun run(*os, edition, GamepadIdentity());
    TForm1 form(window, run);
    return win32::ShowAndRun(window, WizardEvents(form), showCommand);
  });
}
