// Padwright's entry on Windows: --help, --version or a wrong command line answered on the
// terminal, or else the window in the user's language (or --lang's), the device services that
// report to it, the wizard behind it and the message loop. Built per edition (PADWRIGHT_EDITION
// names the edition's profile function).
#include <windows.h>

#include <optional>
#include <string>

#include "app/Unit1.h"
#include "app/WindowCommandLine.h"
#include "app/win32/Win32FormWindow.h"
#include "app/win32/Win32Program.h"
#include "editions/EditionProfile.h"
#include "hid/PlatformDevices.h"
#include "isp/UpdateRun.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  using namespace padwright;
  const EditionProfile& edition = PADWRIGHT_EDITION();
  const WindowProgram program{.name = win32::kProgramName,
                              .product = "Padwright for " + std::string(edition.caption),
                              .version = PADWRIGHT_VERSION,
                              .host = HostSystem::Windows};
  WindowProgramOptions options;
  if (const std::optional<int> answered =
          win32::AnswerCommandLine(program, win32::CommandLineArguments(), options)) {
    return *answered;
  }
  const text::Language& language = options.language;
  return win32::RunWindowProgram(
      [&] {
        win32::Win32FormWindow window(instance, std::string(edition.caption), language,
                                      win32::LanguagePictureFolder(language));
        // Arrivals and removals come to the window as WM_DEVICECHANGE, registered before the
        // wizard looks for the loader.
        const std::unique_ptr<DeviceServices> os = OpenPlatformDevices({window.hwnd()});
        window.ListenForDevices(os->RegisterForNotifications());
        UpdateRun run(*os, edition, GamepadIdentity());
        TForm1 form(window, run, language);
        return win32::ShowAndRun(window, WizardEvents(form), showCommand);
      },
      language);
}
