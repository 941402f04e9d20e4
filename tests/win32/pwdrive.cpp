// A small automation helper for the Windows program's tests under wine: finds the program's
// window, reads which of its controls are visible and the progress position, tells where the
// client area is on the screen, and clicks a button with real (SendInput) mouse input.
//
//   pwdrive wait SECONDS           waits until the window exists; prints its state
//   pwdrive state                  prints the state: one "key value" per line
//   pwdrive modules                prints the path of the comctl32 the program has loaded
//   pwdrive click CONTROL-ID       moves onto the button, rests, clicks; fails if it is hidden
//   pwdrive close                  asks the window to close (WM_CLOSE)
//   pwdrive gone SECONDS           waits until the window has gone
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kProgressBar1 = 30;
constexpr int kBitBtn1 = 31;
constexpr int kBitBtn3 = 33;

HWND FindForm() {
  return ::FindWindowA("TForm1", nullptr);
}

// The path of the comctl32 the program has loaded: version 6 comes from the side-by-side store.
std::string LoadedComctl(HWND form) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(form, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return "?";
  std::string found = "none";
  HMODULE modules[512];
  DWORD needed = 0;
  if (::K32EnumProcessModules(process, modules, sizeof(modules), &needed)) {
    const DWORD count = needed / sizeof(HMODULE);
    for (DWORD i = 0; i < count && i < 512; ++i) {
      char path[MAX_PATH] = {};
      if (!::K32GetModuleFileNameExA(process, modules[i], path, MAX_PATH)) continue;
      std::string lower(path);
      for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
      if (lower.find("comctl32.dll") != std::string::npos) found = path;
    }
  }
  ::CloseHandle(process);
  return found;
}

int PrintState(HWND form) {
  POINT origin{0, 0};
  ::ClientToScreen(form, &origin);
  RECT client{};
  ::GetClientRect(form, &client);
  char caption[256] = {};
  ::GetWindowTextA(form, caption, sizeof(caption));
  std::printf("caption %s\n", caption);
  std::printf("origin %ld %ld\n", origin.x, origin.y);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  const LONG style = ::GetWindowLongA(form, GWL_STYLE);
  std::printf("resizable %d\n", (style & WS_THICKFRAME) ? 1 : 0);
  std::printf("maximizebox %d\n", (style & WS_MAXIMIZEBOX) ? 1 : 0);
  for (int id = kProgressBar1; id <= kBitBtn3; ++id) {
    HWND control = ::GetDlgItem(form, id);
    std::printf("visible%d %d\n", id, control && ::IsWindowVisible(control) ? 1 : 0);
  }
  HWND bar = ::GetDlgItem(form, kProgressBar1);
  // The program may be busy (an update runs on its window thread): never wait on it for long.
  auto ask = [bar](UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    if (!bar || !::SendMessageTimeoutA(bar, message, wParam, 0, SMTO_ABORTIFHUNG, 2000, &result)) {
      return -1L;
    }
    return static_cast<long>(result);
  };
  std::printf("position %ld\n", ask(PBM_GETPOS, 0));
  std::printf("maximum %ld\n", ask(PBM_GETRANGE, FALSE));
  // The stacking of the overlapping controls, topmost first.
  std::printf("stack");
  for (HWND child = ::GetWindow(form, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    std::printf(" %d", ::GetDlgCtrlID(child));
  }
  std::printf("\n");
  return 0;
}

void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  ::SendInput(1, &input, sizeof(input));
}

int Click(HWND form, int id) {
  HWND button = ::GetDlgItem(form, id);
  if (button == nullptr || !::IsWindowVisible(button)) {
    std::printf("control %d is not visible\n", id);
    return 1;
  }
  RECT r{};
  ::GetWindowRect(button, &r);
  const int x = (r.left + r.right) / 2;
  const int y = (r.top + r.bottom) / 2;
  // Move onto the button first and rest, so the window sees the pointer arrive before the click.
  ::SetCursorPos(x - 10, y);
  ::Sleep(150);
  ::SetCursorPos(x, y);
  ::Sleep(350);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  ::Sleep(120);
  SendMouse(MOUSEEVENTF_LEFTUP);
  ::Sleep(200);
  std::printf("clicked %d at %d %d\n", id, x, y);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pwdrive wait|state|click|close|gone [arg]\n");
    return 2;
  }
  const std::string command = argv[1];
  const int arg = argc > 2 ? std::atoi(argv[2]) : 0;
  if (command == "wait" || command == "gone") {
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(arg) * 1000;
    for (;;) {
      HWND form = FindForm();
      const bool visible = form && ::IsWindowVisible(form);
      if (command == "wait" && visible) return PrintState(form);
      if (command == "gone" && !form) {
        std::printf("gone\n");
        return 0;
      }
      if (static_cast<LONG>(::GetTickCount() - deadline) >= 0) break;
      ::Sleep(100);
    }
    std::printf("timeout\n");
    return 1;
  }
  HWND form = FindForm();
  if (form == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  if (command == "state") return PrintState(form);
  if (command == "modules") {
    std::printf("comctl32 %s\n", LoadedComctl(form).c_str());
    return 0;
  }
  if (command == "click") return Click(form, arg == 0 ? kBitBtn1 : arg);
  if (command == "close") {
    ::PostMessageA(form, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
