// A small automation helper for the Windows program's tests under wine: finds the program's
// window, reads which of its controls are visible and the progress position, tells where the
// client area is on the screen, and clicks a button with real (SendInput) mouse input.
//
//   pwdrive wait SECONDS           waits until the window exists; prints its state
//   pwdrive state                  prints the state: one "key value" per line
//   pwdrive modules                prints the path of the comctl32 the program has loaded
//   pwdrive click CONTROL-ID [once]
//                                  waits until the button is shown and the window answers, moves
//                                  onto it, rests, clicks, and clicks again until the click is
//                                  taken (the button hidden or the window gone); fails when the
//                                  button does not show within 20 s or no click is taken within
//                                  30 s. "once": one click, nothing awaited
//   pwdrive close                  asks the window to close (WM_CLOSE)
//   pwdrive gone SECONDS           waits until the window has gone
//   pwdrive key NAME               presses a key (return, enter, space, tab, y, n) with SendInput
//   pwdrive dialog                 prints the message box the window shows: its text, buttons
//   pwdrive names                  prints every child control: id, class, visibility and text,
//                                  then an MSAA walk of the window: each child's control id,
//                                  role, visibility and name, and its value where it has one
//   pwdrive devchange EVENT...     sends the window WM_DEVICECHANGE as the system broadcasts it
//                                  to every top-level window, one message per EVENT:
//                                  arrival:KIND[:PATH], removal:KIND[:PATH] or query:KIND[:PATH]
//                                  (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE,
//                                  DBT_DEVICEQUERYREMOVE) with KIND volume, port, handle (a
//                                  handle notice for a handle this helper makes up) or iface (a
//                                  device interface of the HID class, PATH its path), or nodes
//                                  (DBT_DEVNODES_CHANGED, no header); prints each answer and the
//                                  progress position before and after
//   pwdrive windows                prints every window of the program's class: its handle,
//                                  whether Update shows, its hint line
//   pwdrive endsession             ends the session whatever the window answers (a forced
//                                  log-off: WM_QUERYENDSESSION, then WM_ENDSESSION TRUE)
//   pwdrive queryend [logoff]      asks the window whether the session may end
//                                  (WM_QUERYENDSESSION), then tells it that the session goes on
//                                  (WM_ENDSESSION, FALSE) as Windows does once any program said
//                                  no; prints the answer
//   pwdrive drag SECONDS           holds the title bar with the mouse and moves it 40 pixels,
//                                  holds it still for SECONDS, lets go; prints the progress
//                                  position and the window's place at the start and the end
//   pwdrive sysmenu SECONDS        opens the system menu with Alt+Space, leaves it SECONDS,
//                                  presses Escape; prints whether a menu showed and the progress
//                                  position at the start and the end
//   pwdrive errorbox SECONDS       waits for a message box that no window owns (the program's
//                                  error box), prints its title and text and presses OK
//   pwdrive hide TEXT              from now on, every open by the program of a path holding TEXT
//                                  (any case) is refused with ERROR_ACCESS_DENIED, as a filter
//                                  driver refuses it (pwhide.dll, beside this helper, loaded into
//                                  the program); prints how many imports it redirected
//   pwdrive interfaces             prints the path of every present HID interface, one a line,
//                                  as SetupAPI lists them to the program
//   pwdrive refused                prints how many opens were refused since "hide"
//   pwdrive sleep SECONDS          does nothing for SECONDS: while a program runs, wine keeps
//                                  its own processes, so the next programs start at once
//
// Before the command, "--window HANDLE" (hexadecimal, as "windows" prints it) picks the window
// the command is about, "--mid-update" waits (at most 15 s) until the progress bar shows a
// position between 10 and 400, and "--visible ID" until control ID is visible.

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <oleacc.h>
#include <psapi.h>
#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hid/win32/Win32Handles.h"
#include "tests/win32/InterfaceNotice.h"

namespace {

constexpr int kProgressBar1 = 30;
constexpr int kBitBtn1 = 31;
constexpr int kBitBtn3 = 33;

// A control's text in UTF-8 (the program's texts are not all in the ANSI code page); empty
// without the control.
std::string Utf8TextOf(HWND control) {
  if (control == nullptr) return {};
  wchar_t wide[512] = {};
  const int length = ::GetWindowTextW(control, wide, 512);
  if (length <= 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

// The program's window: the one asked for by `--window`, while it exists, or else the first
// one there is.
HWND FindForm(HWND chosen) {
  if (chosen != nullptr) return ::IsWindow(chosen) ? chosen : nullptr;
  return ::FindWindowA("TForm1", nullptr);
}

BOOL CALLBACK PrintFormWindow(HWND w, LPARAM) {
  char cls[64] = {};
  ::GetClassNameA(w, cls, sizeof(cls));
  if (std::strcmp(cls, "TForm1") != 0) return TRUE;
  HWND update = ::GetDlgItem(w, kBitBtn1);
  std::printf("window %llx update %d hint %s\n",
              static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(w)),
              update && ::IsWindowVisible(update) ? 1 : 0, Utf8TextOf(::GetDlgItem(w, 41)).c_str());
  return TRUE;
}

// Every window of the program's class (one per running Padwright): its handle, whether Update
// shows and the hint line.
int PrintWindows() {
  ::EnumWindows(PrintFormWindow, 0);
  return 0;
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

// Runs `function` of pwhide.dll (beside this helper) on a thread in the program that owns
// `form`, with a copy of `text` in the program's memory; the library is loaded there first.
// Returns the thread's exit code, or nothing when a step fails (said on standard error).
std::optional<DWORD> RunInProgram(HWND form, const char* function, const std::string& text) {
  char library[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, library, MAX_PATH);
  char* slash = std::strrchr(library, '\\');
  if (length == 0 || length >= MAX_PATH || slash == nullptr ||
      slash - library + sizeof "\\pwhide.dll" > MAX_PATH) {
    std::fprintf(stderr, "no path of this helper\n");
    return std::nullopt;
  }
  std::strcpy(slash + 1, "pwhide.dll");
  // The function's place in the library, from a copy loaded here (its entry does nothing).
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&::FreeLibrary)> local(
      ::LoadLibraryA(library), &::FreeLibrary);
  const auto* entry =
      local ? reinterpret_cast<const char*>(::GetProcAddress(local.get(), function)) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: no %s\n", library, function);
    return std::nullopt;
  }
  const std::ptrdiff_t offset = entry - reinterpret_cast<const char*>(local.get());

  DWORD pid = 0;
  ::GetWindowThreadProcessId(form, &pid);
  const padwright::win32::UniqueHandle process(
      ::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_WRITE |
                        PROCESS_VM_READ | PROCESS_QUERY_INFORMATION,
                    FALSE, pid));
  if (!process) {
    std::fprintf(stderr, "OpenProcess failed (%lu)\n", ::GetLastError());
    return std::nullopt;
  }
  const std::size_t size = MAX_PATH + text.size() + 1;
  // The library's path and the text in the program's memory, given back when done.
  const auto release = [&process](void* memory) {
    ::VirtualFreeEx(process.get(), memory, 0, MEM_RELEASE);
  };
  const std::unique_ptr<void, decltype(release)> memory(
      ::VirtualAllocEx(process.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE),
      release);
  if (!memory) {
    std::fprintf(stderr, "VirtualAllocEx failed (%lu)\n", ::GetLastError());
    return std::nullopt;
  }
  void* remote = memory.get();
  char* remoteText = static_cast<char*>(remote) + MAX_PATH;
  std::optional<DWORD> result;
  const auto runThread = [&](LPTHREAD_START_ROUTINE start, void* parameter) {
    const padwright::win32::UniqueHandle thread(
        ::CreateRemoteThread(process.get(), nullptr, 0, start, parameter, 0, nullptr));
    DWORD code = 0;
    if (!thread || ::WaitForSingleObject(thread.get(), 20000) != WAIT_OBJECT_0 ||
        !::GetExitCodeThread(thread.get(), &code)) {
      std::fprintf(stderr, "the thread in the program failed (%lu)\n", ::GetLastError());
      return std::optional<DWORD>();
    }
    return std::optional<DWORD>(code);
  };
  if (::WriteProcessMemory(process.get(), remote, library, MAX_PATH, nullptr) &&
      ::WriteProcessMemory(process.get(), remoteText, text.c_str(), text.size() + 1, nullptr)) {
    const auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    if (runThread(loadLibrary, remote)) {
      // Where the library landed in the program.
      HMODULE modules[512];
      DWORD needed = 0;
      char* base = nullptr;
      if (::K32EnumProcessModules(process.get(), modules, sizeof(modules), &needed)) {
        for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
          char path[MAX_PATH] = {};
          if (::K32GetModuleFileNameExA(process.get(), modules[i], path, MAX_PATH) &&
              ::lstrcmpiA(path, library) == 0) {
            base = reinterpret_cast<char*>(modules[i]);
          }
        }
      }
      if (base == nullptr) {
        std::fprintf(stderr, "%s is not in the program\n", library);
      } else {
        result = runThread(
            reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(base + offset)),
            remoteText);
      }
    }
  } else {
    std::fprintf(stderr, "WriteProcessMemory failed (%lu)\n", ::GetLastError());
  }
  return result;
}

int PrintInterfaces() {
  // The HID class's interface GUID.
  GUID hid{0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  HDEVINFO list =
      ::SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return 1;
  const std::unique_ptr<void, decltype(&::SetupDiDestroyDeviceInfoList)> owned(
      list, &::SetupDiDestroyDeviceInfoList);
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!::SetupDiEnumDeviceInterfaces(list, nullptr, &hid, index, &data)) break;
    std::vector<char> storage(1024);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, static_cast<DWORD>(storage.size()),
                                           nullptr, nullptr)) {
      std::printf("interface %s\n", detail->DevicePath);
    }
  }
  return 0;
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
  // The failure's reason and the waiting screen's hint, as the window shows them.
  for (const auto& [name, id] : {std::pair{"reason", 40}, std::pair{"hint", 41}}) {
    std::printf("%s %s\n", name, Utf8TextOf(::GetDlgItem(form, id)).c_str());
  }
  std::printf("maximum %ld\n", ask(PBM_GETRANGE, FALSE));
  // The stacking of the overlapping controls, topmost first.
  RECT frame{};
  ::GetWindowRect(form, &frame);
  std::printf("frame %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (::GetMonitorInfoA(::MonitorFromWindow(form, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& w = monitor.rcWork;
    std::printf("work %ld %ld %ld %ld\n", w.left, w.top, w.right, w.bottom);
    const RECT& m = monitor.rcMonitor;
    std::printf("monitor %ld %ld %ld %ld\n", m.left, m.top, m.right, m.bottom);
  }
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  if (::GetGUIThreadInfo(::GetWindowThreadProcessId(form, nullptr), &gui)) {
    std::printf("focus %d\n", gui.hwndFocus ? ::GetDlgCtrlID(gui.hwndFocus) : -1);
    std::printf("active %d\n", gui.hwndActive == form ? 1 : 0);
  }
  DWORD_PTR defid = 0;
  if (::SendMessageTimeoutA(form, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &defid)) {
    std::printf("defid %d\n", HIWORD(defid) == DC_HASDEFID ? static_cast<int>(LOWORD(defid)) : 0);
  }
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

// Whether a click on `button` has been taken: the button has gone from the screen (the window
// moved on, or closed).
bool ClickTaken(HWND form, HWND button) {
  return !::IsWindow(form) || !::IsWindow(button) || !::IsWindowVisible(button);
}

void ClickOnce(HWND button) {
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
  std::printf("clicked %d at %d %d\n", ::GetDlgCtrlID(button), x, y);
}

// Clicks the button once it is shown and enabled and the window answers (a window that has only
// just shown its result screen may still be drawing it, or be in its result pause, which takes
// no input), then waits until the click has been taken, clicking again when it was not. A
// button that never shows within the time fails, and so does one whose clicks are never taken.
// `once`: a single click, nothing awaited after it.
int Click(HWND form, int id, bool once) {
  constexpr DWORD kShowMs = 20000;  // the button must come within this
  constexpr DWORD kTakeMs = 3000;   // a click not taken within this is given again
  constexpr DWORD kTotalMs = 30000;
  const DWORD start = ::GetTickCount();
  HWND button = ::GetDlgItem(form, id);
  for (int clicks = 0;;) {
    DWORD_PTR ignored = 0;
    const bool ready = button != nullptr && ::IsWindowVisible(button) &&
                       ::IsWindowEnabled(button) &&
                       ::SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    if (!ready) {
      if (clicks > 0 && ClickTaken(form, button)) return 0;
      if (::GetTickCount() - start > (clicks == 0 ? kShowMs : kTotalMs)) {
        std::printf("control %d is not visible\n", id);
        return 1;
      }
      ::Sleep(100);
      continue;
    }
    ClickOnce(button);
    ++clicks;
    if (once) return 0;
    const DWORD clicked = ::GetTickCount();
    while (!ClickTaken(form, button) && ::GetTickCount() - clicked < kTakeMs) ::Sleep(100);
    if (ClickTaken(form, button)) return 0;
    if (::GetTickCount() - start > kTotalMs) {
      std::printf("control %d did not take %d clicks\n", id, clicks);
      return 1;
    }
  }
}

void SendKey(WORD key, DWORD flags) {
  INPUT input[2]{};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = key;
  input[0].ki.wScan = static_cast<WORD>(::MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  input[0].ki.dwFlags = flags;
  input[1] = input[0];
  input[1].ki.dwFlags = flags | KEYEVENTF_KEYUP;
  ::SendInput(1, &input[0], sizeof(INPUT));
  ::Sleep(80);
  ::SendInput(1, &input[1], sizeof(INPUT));
  ::Sleep(200);
}

int Key(const std::string& name) {
  struct Named {
    const char* name;
    WORD key;
    DWORD flags;
  };
  const Named keys[] = {{"return", VK_RETURN, 0},
                        {"enter", VK_RETURN, KEYEVENTF_EXTENDEDKEY},
                        {"space", VK_SPACE, 0},
                        {"tab", VK_TAB, 0},
                        {"y", 'Y', 0},
                        {"n", 'N', 0},
                        {"escape", VK_ESCAPE, 0}};
  for (const Named& k : keys) {
    if (name == k.name) {
      SendKey(k.key, k.flags);
      std::printf("pressed %s\n", k.name);
      return 0;
    }
  }
  std::printf("unknown key %s\n", name.c_str());
  return 2;
}

struct DialogSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK MatchOwnedDialog(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<DialogSearch*>(p);
  char cls[64] = {};
  ::GetClassNameA(w, cls, sizeof(cls));
  if (std::strcmp(cls, "#32770") == 0 && ::GetWindow(w, GW_OWNER) == s->owner &&
      ::IsWindowVisible(w)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// The message box a window owns, if it shows one.
HWND FindOwnedDialog(HWND form) {
  DialogSearch search{form, nullptr};
  ::EnumWindows(MatchOwnedDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int PrintDialog(HWND form) {
  HWND dialog = FindOwnedDialog(form);
  if (dialog == nullptr) {
    std::printf("dialog 0\n");
    return 0;
  }
  char text[512] = {};
  ::GetWindowTextA(dialog, text, sizeof(text));
  std::printf("dialog 1\ntitle %s\n", text);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &gui);
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    ::GetClassNameA(c, cls, sizeof(cls));
    ::GetWindowTextA(c, text, sizeof(text));
    if (std::strcmp(cls, "Static") == 0 && text[0]) std::printf("message %s\n", text);
    if (std::strcmp(cls, "Button") == 0) {
      std::printf("button%d %s\n", ::GetDlgCtrlID(c), text);
      if (c == gui.hwndFocus) std::printf("focus %d\n", ::GetDlgCtrlID(c));
    }
  }
  return 0;
}

// The interface's ID from its declaration: the import library's IID_IAccessible resolves to a
// thunk in this toolchain, not to the GUID.
const IID kIidAccessible = __uuidof(IAccessible);

// A BSTR as UTF-8; empty for none.
std::string Narrow(BSTR text) {
  if (text == nullptr) return {};
  char narrow[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
  return narrow;
}

// One accessible element, the object itself (`id` CHILDID_SELF) or one of its simple elements,
// for control `controlId`: "msaa ID ROLE visible|invisible NAME", and "msaa-value ID VALUE" when
// it has a value.
void PrintElement(IAccessible* object, long id, int controlId) {
  VARIANT child;
  ::VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = id;
  BSTR name = nullptr;
  BSTR value = nullptr;
  VARIANT role;
  VARIANT state;
  ::VariantInit(&role);
  ::VariantInit(&state);
  object->get_accName(child, &name);
  object->get_accRole(child, &role);
  object->get_accState(child, &state);
  const HRESULT valued = object->get_accValue(child, &value);
  const bool invisible = state.vt == VT_I4 && (state.lVal & STATE_SYSTEM_INVISIBLE);
  std::printf("msaa %d %ld %s %s\n", controlId, role.vt == VT_I4 ? role.lVal : -1,
              invisible ? "invisible" : "visible", Narrow(name).c_str());
  if (valued == S_OK) std::printf("msaa-value %d %s\n", controlId, Narrow(value).c_str());
  if (name) ::SysFreeString(name);
  if (value) ::SysFreeString(value);
  ::VariantClear(&role);
  ::VariantClear(&state);
}

// An MSAA walk of the window: its client object from the system (oleacc's
// AccessibleObjectFromWindow), its children from AccessibleChildren, and for each the role,
// whether it is visible, the name and the value (the progress bar's position). Says what failed
// when the system cannot give it ("msaa-unavailable ...").
void PrintAccessible(HWND form) {
  ::CoInitialize(nullptr);
  IAccessible* client = nullptr;
  const HRESULT found = ::AccessibleObjectFromWindow(
      form, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, reinterpret_cast<void**>(&client));
  if (FAILED(found) || client == nullptr) {
    std::printf("msaa-unavailable AccessibleObjectFromWindow 0x%08lX\n",
                static_cast<unsigned long>(found));
    ::CoUninitialize();
    return;
  }
  long count = 0;
  const HRESULT counted = client->get_accChildCount(&count);
  std::printf("msaa-children %ld (0x%08lX)\n", count, static_cast<unsigned long>(counted));
  std::vector<VARIANT> children(static_cast<std::size_t>(count > 0 ? count : 0));
  long obtained = 0;
  const HRESULT listed =
      count > 0 ? ::AccessibleChildren(client, 0, count, children.data(), &obtained) : S_FALSE;
  if (FAILED(listed)) {
    std::printf("msaa-unavailable AccessibleChildren 0x%08lX\n",
                static_cast<unsigned long>(listed));
  }
  for (long i = 0; i < obtained; ++i) {
    VARIANT& c = children[static_cast<std::size_t>(i)];
    IAccessible* object = nullptr;
    if (c.vt == VT_DISPATCH && c.pdispVal != nullptr) {
      c.pdispVal->QueryInterface(kIidAccessible, reinterpret_cast<void**>(&object));
    }
    int controlId = 0;
    HWND child = nullptr;
    if (object != nullptr && SUCCEEDED(::WindowFromAccessibleObject(object, &child)) && child) {
      controlId = ::GetDlgCtrlID(child);
    }
    IAccessible* childClient = nullptr;
    if (child != nullptr &&
        FAILED(::AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                            reinterpret_cast<void**>(&childClient)))) {
      childClient = nullptr;
    }
    if (childClient != nullptr) {
      // A child window: what its client area says (the control's role, name and value).
      PrintElement(childClient, CHILDID_SELF, controlId);
      childClient->Release();
    } else if (object != nullptr) {
      PrintElement(object, CHILDID_SELF, controlId);
    } else if (c.vt == VT_I4) {
      PrintElement(client, c.lVal, controlId);
    } else {
      std::printf("msaa-odd %d variant %d\n", controlId, c.vt);
    }
    if (object != nullptr) object->Release();
    ::VariantClear(&c);
  }
  client->Release();
  ::CoUninitialize();
}

int PrintNames(HWND form) {
  for (HWND c = ::GetWindow(form, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    char text[512] = {};
    ::GetClassNameA(c, cls, sizeof(cls));
    ::GetWindowTextA(c, text, sizeof(text));
    std::printf("child %d %s %d %s\n", ::GetDlgCtrlID(c), cls, ::IsWindowVisible(c) ? 1 : 0, text);
  }
  PrintAccessible(form);
  return 0;
}

// The progress bar's position, asked without waiting long on a busy window; -1 when unknown.
long ProgressPosition(HWND form) {
  HWND bar = ::GetDlgItem(form, kProgressBar1);
  DWORD_PTR result = 0;
  if (!bar || !::SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &result)) {
    return -1;
  }
  return static_cast<long>(result);
}

// Sends a message as the system sends it to a top-level window: waiting at most a few seconds.
// The answer, or -1 when the window did not answer in time.
long long SendAsSystem(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutA(form, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result)) {
    return -1;
  }
  return static_cast<long long>(result);
}

// The HID class's interface GUID: {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidClass{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

int DeviceChange(HWND form, int count, char** events) {
  std::printf("before %ld\n", ProgressPosition(form));
  for (int i = 0; i < count; ++i) {
    const std::string asked = events[i];
    const std::size_t colon = asked.find(':');
    const std::string what = asked.substr(0, colon);
    std::string kind = colon == std::string::npos ? "" : asked.substr(colon + 1);
    std::string path;
    if (const std::size_t second = kind.find(':'); second != std::string::npos) {
      path = kind.substr(second + 1);
      kind = kind.substr(0, second);
    }
    WPARAM code = 0;
    if (what == "arrival") code = DBT_DEVICEARRIVAL;
    if (what == "removal") code = DBT_DEVICEREMOVECOMPLETE;
    if (what == "query") code = DBT_DEVICEQUERYREMOVE;
    if (what == "nodes") code = DBT_DEVNODES_CHANGED;
    if (code == 0) {
      std::printf("unknown event %s\n", asked.c_str());
      return 2;
    }
    // Each broadcast header as Windows fills it in.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << ('E' - 'A');
    struct {
      DEV_BROADCAST_PORT_A header;
      char rest[16];
    } port{};
    const char portName[] = "COM7";
    port.header.dbcp_size = offsetof(DEV_BROADCAST_PORT_A, dbcp_name) + sizeof(portName);
    port.header.dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(port.header.dbcp_name, portName, sizeof(portName));
    padwright::win32test::InterfaceNotice iface = padwright::win32test::NoticeFor(path, kHidClass);
    // A handle notice about a handle of another program's (Windows sends those only to the
    // window that registered for that handle; a window that gets one must not take it for its
    // own).
    DEV_BROADCAST_HANDLE handle{};
    handle.dbch_size = sizeof(handle);
    handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
    handle.dbch_handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1f4));
    handle.dbch_hdevnotify = reinterpret_cast<HDEVNOTIFY>(static_cast<ULONG_PTR>(0xbad0));
    LPARAM header = 0;
    if (kind == "handle") header = reinterpret_cast<LPARAM>(&handle);
    if (kind == "volume") header = reinterpret_cast<LPARAM>(&volume);
    if (kind == "port") header = reinterpret_cast<LPARAM>(&port);
    if (kind == "iface") header = reinterpret_cast<LPARAM>(&iface);
    if (code != DBT_DEVNODES_CHANGED && header == 0) {
      std::printf("unknown device kind in %s\n", asked.c_str());
      return 2;
    }
    std::printf("sent %s answer %lld\n", asked.c_str(),
                SendAsSystem(form, WM_DEVICECHANGE, code, header));
  }
  std::printf("after %ld\n", ProgressPosition(form));
  return 0;
}

// The session ends whatever the window answers (a forced log-off): WM_QUERYENDSESSION with
// ENDSESSION_CRITICAL, then WM_ENDSESSION TRUE.
int EndSessionNow(HWND form) {
  const LPARAM reason = ENDSESSION_LOGOFF | ENDSESSION_CRITICAL;
  std::printf("before %ld\n", ProgressPosition(form));
  std::printf("answer %lld\n", SendAsSystem(form, WM_QUERYENDSESSION, 0, reason));
  std::printf("ended %lld\n", SendAsSystem(form, WM_ENDSESSION, TRUE, reason));
  return 0;
}

int QueryEnd(HWND form, bool logoff) {
  const LPARAM reason = logoff ? ENDSESSION_LOGOFF : 0;
  const long long answer = SendAsSystem(form, WM_QUERYENDSESSION, 0, reason);
  std::printf("answer %lld\n", answer);
  // The session goes on: this program, or another one, said no.
  SendAsSystem(form, WM_ENDSESSION, FALSE, reason);
  std::printf("position %ld\n", ProgressPosition(form));
  return 0;
}

void PrintFrame(HWND form, const char* label) {
  RECT r{};
  ::GetWindowRect(form, &r);
  std::printf("%s %ld %ld %ld\n", label, ProgressPosition(form), r.left, r.top);
}

// A point of the title bar, in screen coordinates, that is not a button of it.
POINT CaptionPoint(HWND form) {
  RECT r{};
  ::GetWindowRect(form, &r);
  for (LONG y = r.top + 1; y < r.bottom; ++y) {
    const LONG x = r.left + 60;
    DWORD_PTR hit = 0;
    ::SendMessageTimeoutA(form, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
    if (hit == HTCAPTION) return POINT{x, y};
  }
  return POINT{r.left + 60, r.top + 10};
}

int Drag(HWND form, int seconds) {
  const POINT p = CaptionPoint(form);
  ::SetCursorPos(p.x, p.y);
  ::Sleep(200);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 4; ++step) {
    ::Sleep(60);
    ::SetCursorPos(p.x + 10 * step, p.y + 10 * step);
  }
  ::Sleep(300);
  PrintFrame(form, "start");
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  PrintFrame(form, "end");
  SendMouse(MOUSEEVENTF_LEFTUP);
  ::Sleep(300);
  PrintFrame(form, "released");
  return 0;
}

BOOL CALLBACK FindMenuWindow(HWND w, LPARAM found) {
  char cls[16] = {};
  ::GetClassNameA(w, cls, sizeof(cls));
  if (std::strcmp(cls, "#32768") == 0 && ::IsWindowVisible(w)) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

int SystemMenu(HWND form, int seconds) {
  ::SetForegroundWindow(form);
  ::Sleep(200);
  INPUT keys[4]{};
  for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_MENU;
  keys[1].ki.wVk = VK_SPACE;
  keys[2].ki.wVk = VK_SPACE;
  keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
  keys[3].ki.wVk = VK_MENU;
  keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
  for (INPUT& k : keys) {
    ::SendInput(1, &k, sizeof(INPUT));
    ::Sleep(60);
  }
  ::Sleep(400);
  bool menu = false;
  ::EnumWindows(FindMenuWindow, reinterpret_cast<LPARAM>(&menu));
  std::printf("menu %d\n", menu ? 1 : 0);
  PrintFrame(form, "start");
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  PrintFrame(form, "end");
  if (menu) Key("escape");
  return 0;
}

struct ErrorBoxSearch {
  HWND found = nullptr;
};

BOOL CALLBACK FindErrorBox(HWND w, LPARAM p) {
  char cls[16] = {};
  ::GetClassNameA(w, cls, sizeof(cls));
  if (std::strcmp(cls, "#32770") == 0 && ::IsWindowVisible(w) &&
      ::GetWindow(w, GW_OWNER) == nullptr) {
    reinterpret_cast<ErrorBoxSearch*>(p)->found = w;
    return FALSE;
  }
  return TRUE;
}

int ErrorBox(int seconds) {
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  ErrorBoxSearch search;
  while (search.found == nullptr) {
    ::EnumWindows(FindErrorBox, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) break;
    if (static_cast<LONG>(::GetTickCount() - deadline) >= 0) {
      std::printf("errorbox 0\n");
      return 1;
    }
    ::Sleep(100);
  }
  char text[512] = {};
  ::GetWindowTextA(search.found, text, sizeof(text));
  std::printf("errorbox 1\ntitle %s\n", text);
  for (HWND c = ::GetWindow(search.found, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    ::GetClassNameA(c, cls, sizeof(cls));
    ::GetWindowTextA(c, text, sizeof(text));
    if (std::strcmp(cls, "Static") == 0 && text[0]) std::printf("message %s\n", text);
  }
  ::PostMessageA(search.found, WM_COMMAND, IDOK, 0);
  return 0;
}

// Waits until `ready` says the window is there for the command; false after 15 s.
template <typename Ready>
bool WaitUntil(Ready ready) {
  const DWORD deadline = ::GetTickCount() + 15000;
  while (!ready()) {
    if (static_cast<LONG>(::GetTickCount() - deadline) >= 0) return false;
    ::Sleep(20);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pwdrive wait|state|click|close|gone [arg]\n");
    return 2;
  }
  // The conditions to wait for before the command.
  bool midUpdate = false;
  int visibleId = 0;
  HWND chosen = nullptr;
  while (argc > 2) {
    if (std::strcmp(argv[1], "--window") == 0 && argc > 3) {
      chosen = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::strtoull(argv[2], nullptr, 16)));
      argv += 2;
      argc -= 2;
    } else if (std::strcmp(argv[1], "--mid-update") == 0) {
      midUpdate = true;
      argv += 1;
      argc -= 1;
    } else if (std::strcmp(argv[1], "--visible") == 0 && argc > 3) {
      visibleId = std::atoi(argv[2]);
      argv += 2;
      argc -= 2;
    } else {
      break;
    }
  }
  const std::string command = argv[1];
  const int arg = argc > 2 ? std::atoi(argv[2]) : 0;
  if (command == "errorbox") return ErrorBox(arg);
  if (command == "windows") return PrintWindows();
  if (command == "interfaces") return PrintInterfaces();
  if (command == "sleep") {
    ::Sleep(static_cast<DWORD>(arg) * 1000);
    return 0;
  }
  if (command == "wait" || command == "gone") {
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(arg) * 1000;
    for (;;) {
      HWND form = FindForm(chosen);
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
  HWND form = FindForm(chosen);
  if (form == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  if (midUpdate && !WaitUntil([form] {
        const long position = ProgressPosition(form);
        return position >= 10 && position <= 400;
      })) {
    std::printf("no update under way\n");
    return 1;
  }
  if (visibleId != 0 && !WaitUntil([form, visibleId] {
        HWND control = ::GetDlgItem(form, visibleId);
        return control != nullptr && ::IsWindowVisible(control);
      })) {
    std::printf("control %d did not show\n", visibleId);
    return 1;
  }
  if (command == "state") return PrintState(form);
  if (command == "devchange") return DeviceChange(form, argc - 2, argv + 2);
  if (command == "endsession") return EndSessionNow(form);
  if (command == "queryend") return QueryEnd(form, argc > 2 && std::strcmp(argv[2], "logoff") == 0);
  if (command == "drag") return Drag(form, arg);
  if (command == "sysmenu") return SystemMenu(form, arg);
  if (command == "modules") {
    std::printf("comctl32 %s\n", LoadedComctl(form).c_str());
    return 0;
  }
  if (command == "click") {
    return Click(form, arg == 0 ? kBitBtn1 : arg, argc > 3 && std::strcmp(argv[3], "once") == 0);
  }
  if (command == "key") return Key(argc > 2 ? argv[2] : "");
  if (command == "hide" || command == "refused") {
    const bool hide = command == "hide";
    const std::optional<DWORD> answer =
        RunInProgram(form, hide ? "HideInterfaces" : "RefusedOpens", argc > 2 ? argv[2] : "");
    if (!answer) return 1;
    std::printf("%s %lu\n", hide ? "redirected" : "refused", *answer);
    return hide && *answer == 0 ? 1 : 0;
  }
  if (command == "dialog") return PrintDialog(form);
  if (command == "names") return PrintNames(form);
  if (command == "close") {
    ::PostMessageA(form, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
