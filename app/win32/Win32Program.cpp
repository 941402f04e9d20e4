#include "app/win32/Win32Program.h"

#include <objbase.h>

#include <commctrl.h>

#include <exception>
#include <string>
#include <utility>

#include "app/win32/ConsoleOptions.h"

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

// The terminal's console, attached for as long as the object lives, with a handle to write to.
class ParentConsole {
 public:
  ParentConsole() : attached_(::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
    if (attached_) {
      out_ = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
  }
  ~ParentConsole() {
    if (out_ != INVALID_HANDLE_VALUE) ::CloseHandle(out_);
    if (attached_) ::FreeConsole();
  }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;
  HANDLE out() const { return out_; }

 private:
  bool attached_;
  HANDLE out_ = INVALID_HANDLE_VALUE;
};

bool WriteAll(HANDLE out, const std::string& text) {
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

bool AnswerConsoleRequest(std::string_view product, std::string_view version) {
  const ConsoleRequest request = ParseConsoleRequest(::GetCommandLineA());
  if (request == ConsoleRequest::None) return false;
  const std::string text = ConsoleText(request, product, version);
  // Redirected output (a pipe or a file) comes first, then the terminal's console.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteAll(out, text)) {
    return true;
  }
  const ParentConsole console;
  if (WriteAll(console.out(), text)) return true;
  const std::string title(product);
  ::MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
  return true;
}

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
  events.buttonPressed = [&form](ControlId button) { form.OnButtonPressed(button); };
  return events;
}

int ShowAndRun(Win32FormWindow& window, FormEvents events, int showCommand) {
  window.SetEvents(std::move(events));
  window.Show(showCommand);
  return window.Run();
}

}  // namespace padwright::win32
