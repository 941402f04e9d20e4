#include "app/win32/Win32Program.h"

#include <objbase.h>

#include <commctrl.h>

#include <exception>
#include <utility>

namespace padwright::win32 {
namespace {

// COM for as long as the object lives.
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

int RunWithEnvironment(const std::function<int()>& program) {
  const ComApartment com;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  return program();
}

}  // namespace

int RunWindowProgram(const std::function<int()>& program) {
  try {
    return RunWithEnvironment(program);
  } catch (const std::exception& e) {
    ::MessageBoxA(nullptr, e.what(), "Padwright", MB_OK | MB_ICONERROR);
  } catch (...) {
    ::MessageBoxA(nullptr, "", "Padwright", MB_OK | MB_ICONERROR);
  }
  return 1;
}

FormEvents WizardEvents(TForm1& form) {
  FormEvents events;
  events.timer = [&form](TimerId timer) { form.OnTimer(timer); };
  events.deviceChange = [&form](const DeviceEvent& event) { form.OnDeviceChange(event); };
  events.click = [&form](int x, int y) { form.OnClickAt(x, y); };
  events.closeRequest = [&form] { form.OnCloseRequest(); };
  return events;
}

int ShowAndRun(Win32FormWindow& window, FormEvents events, int showCommand) {
  window.SetEvents(std::move(events));
  window.Show(showCommand);
  return window.Run();
}

}  // namespace padwright::win32
