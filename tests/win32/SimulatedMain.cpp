// PadwrightSim.exe: the Windows program's window and wizard on the simulated pad in real time,
// for the stories under wine, which has no loader to talk to. Built per edition
// (PADWRIGHT_EDITION names the edition's profile function).
//   PadwrightSim.exe [--lang=LL] [scenario [loader-arrival-ms [hook...]]]
// The window speaks the Windows user's language, or --lang's, with its pictures from
// pictures\LL\ beside the program where they are there.
// Test hooks: `throw-on-click` makes a click on the window throw from inside its message
// handling, as a handler that fails would; `slow-replies` makes the loader answer the first
// packets of the image 150 ms late, so that each of their transfers waits, painting, for more
// than one slice (what the system sends meanwhile arrives inside a transfer).
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/win32/Win32FormWindow.h"
#include "app/win32/Win32Program.h"
#include "editions/EditionProfile.h"
#include "isp/UpdateRun.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedBus.h"
#include "text/LanguageChoice.h"
#include "text/win32/WindowsLanguage.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  using namespace padwright;
  return win32::RunWindowProgram([&] {
    const EditionProfile& edition = PADWRIGHT_EDITION();
    text::Language language = text::FromWindowsUser();
    std::vector<std::string> args;
    for (const std::string& arg : win32::CommandLineArguments()) {
      if (const std::optional<std::string> tag = text::LangOption(arg)) {
        if (const std::optional<text::Language> chosen = text::FindLanguage(*tag)) {
          language = *chosen;
        }
        continue;
      }
      args.push_back(arg);
    }
    sim::SimulatedBus os(sim::ClockMode::RealTime);
    const std::string scenario = args.empty() ? "success" : args[0];
    const Milliseconds arrival =
        args.size() > 1 ? static_cast<Milliseconds>(std::strtoul(args[1].c_str(), nullptr, 10)) : 0;
    sim::ApplyScenario(os, scenario, edition, GamepadIdentity(), arrival);

    UpdateRun run(os, edition, GamepadIdentity());
    win32::Win32FormWindow window(instance, std::string(edition.caption), language,
                                  win32::LanguagePictureFolder(language));
    // The simulated bus sends no window messages: the window delivers what its registration
    // queued on each idle tick, after looking at the clock has let the pad's scheduled actions
    // run.
    window.ListenForDevices(os.RegisterForNotifications());
    TForm1 form(window, run, language);
    FormEvents events = WizardEvents(form);
    events.idle = [&os] { os.TickCount(); };
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "throw-on-click") {
        events.click = [](int, int) -> void {
          throw std::runtime_error("A click handler failed (the simulated program's test hook).");
        };
      } else if (args[i] == "slow-replies") {
        // From the programming's SyncPacketNumber on (request 5), for 40 packets.
        os.AddFault(sim::Fault{sim::FaultKind::LateReply, 5, 40, 150});
      }
    }
    return win32::ShowAndRun(window, std::move(events), showCommand);
  });
}
