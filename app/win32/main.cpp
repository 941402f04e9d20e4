// Padwright's entry on Windows: the window, the wizard behind it and the message loop.
//
// Built per edition (PADWRIGHT_EDITION names the edition's profile function). The programs that
// ship use the Windows device services; with PADWRIGHT_SIMULATED the same window runs on the
// simulated pad in real time instead, for the tests under wine, which has no loader to talk to:
//   PadwrightSim.exe [scenario [loader-arrival-ms]]
#include <objbase.h>
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <string>

#include "app/Unit1.h"
#include "app/win32/Win32FormWindow.h"
#include "editions/EditionProfile.h"
#include "isp/UpdateEngine.h"

#ifdef PADWRIGHT_SIMULATED
#include <shellapi.h>
#include <cstdlib>

#include "sim/Scenarios.h"
#include "sim/SimulatedPad.h"
#else
#include "hid/win32/Win32DeviceServices.h"
#endif

namespace padwright::win32 {
namespace {

// COM for the lifetime of the program (the pictures are decoded with WIC).
class ComApartment {
 public:
  ComApartment() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ok_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ok_;
};

// The wizard's events, as the window delivers them.
FormEvents WizardEvents(TForm1& form) {
  FormEvents events;
  events.timer = [&form](TimerId timer) { form.OnTimer(timer); };
  events.deviceChange = [&form](const DeviceEvent& event) { form.OnDeviceChange(event); };
  events.click = [&form](int x, int y) { form.OnClickAt(x, y); };
  events.closeRequest = [&form] { form.OnCloseRequest(); };
  return events;
}

#ifdef PADWRIGHT_SIMULATED
// The command line's arguments as 8-bit strings.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    std::string arg;
    for (const wchar_t* c = wide[i]; *c; ++c) arg.push_back(static_cast<char>(*c));
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return args;
}
#endif

int RunProgram(HINSTANCE instance, int showCommand) {
  const ComApartment com;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  const EditionProfile& edition = PADWRIGHT_EDITION();
#ifdef PADWRIGHT_SIMULATED
  const std::vector<std::string> args = Arguments();
  sim::SimulatedPad os(sim::ClockMode::RealTime);
  const std::string scenario = args.empty() ? "success" : args[0];
  const Milliseconds arrival =
      args.size() > 1 ? static_cast<Milliseconds>(std::strtoul(args[1].c_str(), nullptr, 10)) : 0;
  sim::ApplyScenario(os, scenario, edition, GamepadIdentity(), arrival);
#else
  Win32DeviceServices os;
#endif
  UpdateEngine engine(os, edition, GamepadIdentity());
  Win32FormWindow window(instance, std::string(edition.caption));
#ifndef PADWRIGHT_SIMULATED
  // The wizard registers this window for device notifications as it is constructed.
  os.SetNotificationWindow(window.hwnd());
#endif
  TForm1 form(window, engine);
  FormEvents events = WizardEvents(form);
#ifdef PADWRIGHT_SIMULATED
  // The simulated bus reports its plugging through the registration the wizard holds; looking
  // at the clock also lets the pad's scheduled actions run.
  events.idle = [&form, &os] {
    os.TickCount();
    if (DeviceNotifications* notifications = form.notifications()) {
      for (const DeviceEvent& event : notifications->TakePending()) form.OnDeviceChange(event);
    }
  };
#endif
  window.SetEvents(std::move(events));
  window.Show(showCommand);
  return window.Run();
}

}  // namespace
}  // namespace padwright::win32

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  try {
    return padwright::win32::RunProgram(instance, showCommand);
  } catch (const std::exception& e) {
    ::MessageBoxA(nullptr, e.what(), "Padwright", MB_OK | MB_ICONERROR);
  } catch (...) {
    ::MessageBoxA(nullptr, "", "Padwright", MB_OK | MB_ICONERROR);
  }
  return 1;
}
