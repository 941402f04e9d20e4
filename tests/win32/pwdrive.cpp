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
//   pwdrive key NAME               presses a key (return, enter, space, tab, y, n) with SendInput
//   pwdrive dialog                 prints the message box the window shows: its text, buttons
//   pwdrive names                  prints every child control: id, class, visibility and text,
//                                  then an MSAA walk of the window: each child's control id,
//                                  role, visibility and name, and its value where it has one

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  if (command == "key") return Key(argc > 2 ? argv[2] : "");
  if (command == "dialog") return PrintDialog(form);
  if (command == "names") return PrintNames(form);
  if (command == "close") {
    ::PostMessageA(form, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
