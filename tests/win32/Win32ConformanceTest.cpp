// The Windows window holds to the contract every window front holds to (tests/conformance), under
// wine with a display. The driver talks to it as Windows and the user do: clicks, keys and the
// close box arrive as window messages posted to the window and its controls, the close question
// is answered on the message box itself, and what the window shows is read from its controls.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/win32/Win32FormWindow.h"
#include "tests/conformance/FormWindowConformance.h"

namespace padwright::conformance {
namespace {

class Win32Driver;

// The driver whose question is being answered: the system calls the answering timer without a
// context of its own.
Win32Driver* answering = nullptr;

class Win32Driver final : public WindowDriver {
 public:
  Win32Driver() : window_(::GetModuleHandleA(nullptr), "FormWindowConformance") {
    for (const ControlDesign& c : FormDesign()) window_.SetControlVisible(c.id, c.visible);
    window_.Show(SW_SHOWNORMAL);
    ::SetForegroundWindow(window_.hwnd());
    hwnd_ = window_.hwnd();
  }
  ~Win32Driver() override {
    if (answerTimer_ != 0) ::KillTimer(nullptr, answerTimer_);
    if (answering == this) answering = nullptr;
  }
  Win32Driver(const Win32Driver&) = delete;
  Win32Driver& operator=(const Win32Driver&) = delete;

  FormWindow& window() override { return window_; }
  void SetEvents(FormEvents events) override { window_.SetEvents(std::move(events)); }
  HostSystem expectedHost() const override { return HostSystem::Windows; }

  void Click(ControlId button) override {
    // The mouse pressed and let go over the button, as the system queues it for the button.
    HWND control = Control(button);
    RECT r{};
    ::GetClientRect(control, &r);
    const LPARAM centre = MAKELPARAM(r.right / 2, r.bottom / 2);
    ::PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    ::PostMessageA(control, WM_LBUTTONUP, 0, centre);
  }

  void PressKey(Key key) override {
    const WPARAM code = key == Key::Return ? VK_RETURN : key == Key::Space ? VK_SPACE : VK_ESCAPE;
    // To the control with the keyboard focus, else the window itself.
    HWND focus = ::GetFocus();
    HWND target = focus != nullptr && (focus == hwnd_ || ::IsChild(hwnd_, focus)) ? focus : hwnd_;
    ::PostMessageA(target, WM_KEYDOWN, code, 1);
    ::PostMessageA(target, WM_KEYUP, code, 1 | (3L << 30));
  }

  void RequestClose() override {
    // The close box: the system's command, which the default handling turns into WM_CLOSE.
    ::PostMessageA(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void AnswerCloseQuestion(bool close) override {
    answer_ = close;
    answering = this;
    // The message box runs its own loop, which hands the thread's timer its ticks.
    if (answerTimer_ == 0) answerTimer_ = ::SetTimer(nullptr, 0, 50, &Win32Driver::AnswerTick);
  }

  std::string LastCloseQuestion() override { return question_; }

  void Run(Milliseconds ms) override {
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= end) break;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
      if (!::IsWindow(hwnd_)) {
        // Closed: what is left in the queue goes nowhere.
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        continue;
      }
      window_.ProcessMessages();
    }
  }

  std::uint64_t NowMs() override { return ::GetTickCount64(); }

  bool Shows(ControlId id) override {
    HWND control = Control(id);
    return control != nullptr && ::IsWindowVisible(control);
  }

  int ProgressShown() override {
    return static_cast<int>(::SendMessageA(Control(ControlId::ProgressBar1), PBM_GETPOS, 0, 0));
  }

  std::optional<ShownText> Text(TextPlace place) override {
    HWND line =
        ::GetDlgItem(hwnd_, place == TextPlace::Hint ? win32::kHintTextId : win32::kFailureTextId);
    if (line == nullptr || !::IsWindowVisible(line)) return std::nullopt;
    wchar_t text[1024] = {};
    ::GetWindowTextW(line, text, 1024);
    if (text[0] == L'\0') return std::nullopt;
    // The lines the text takes in its control's font, wrapped to the control's width as the
    // window wraps it; the place in design pixels.
    RECT area{};
    ::GetClientRect(line, &area);
    HDC dc = ::GetDC(line);
    HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(line, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    // Broken into lines as the window breaks them (at spaces, and inside a word wider than the
    // line), then measured.
    const std::wstring broken = win32::BreakTextAtSpaces(dc, text, area.right - area.left);
    RECT laid = area;
    ::DrawTextW(dc, broken.c_str(), static_cast<int>(broken.size()), &laid,
                DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(line, dc);

    const int lines = std::max<int>(
        1, (laid.bottom - laid.top + metrics.tmHeight / 2) / std::max<LONG>(1, metrics.tmHeight));
    RECT bounds{};
    ::GetWindowRect(line, &bounds);
    ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&bounds), 2);
    const int dpi = static_cast<int>(window_.dpi());
    const auto design = [dpi](LONG device) { return ::MulDiv(device, 96, dpi); };
    // A line wider than its control would be cut: its width is told as drawn.
    const LONG width = std::max(bounds.right - bounds.left, laid.right - laid.left);
    return ShownText{win32::Utf8Text(text),
                     Rect{design(bounds.left), design(bounds.top), design(width),
                          design(laid.bottom - laid.top)},
                     lines};
  }

  bool Closed() override { return !::IsWindow(hwnd_); }

 private:
  HWND Control(ControlId id) const { return ::GetDlgItem(hwnd_, static_cast<int>(id)); }

  static BOOL CALLBACK FindQuestion(HWND candidate, LPARAM found) {
    char cls[16] = {};
    ::GetClassNameA(candidate, cls, sizeof(cls));
    if (std::string(cls) == "#32770" && ::IsWindowVisible(candidate)) {
      *reinterpret_cast<HWND*>(found) = candidate;
      return FALSE;
    }
    return TRUE;
  }

  // The question's message box, as the user sees it: its text read, the answer clicked.
  static void CALLBACK AnswerTick(HWND, UINT, UINT_PTR, DWORD) noexcept {
    Win32Driver* self = answering;
    if (self == nullptr) return;
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &Win32Driver::FindQuestion,
                        reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) return;
    // The message is the box's static text.
    wchar_t text[1024] = {};
    for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
      char cls[16] = {};
      ::GetClassNameA(c, cls, sizeof(cls));
      if (::lstrcmpiA(cls, "Static") == 0 && ::GetWindowTextW(c, text, 1024) > 0) break;
    }
    try {
      self->question_ = win32::Utf8Text(text);
    } catch (...) {
      self->question_.clear();
    }
    ::KillTimer(nullptr, self->answerTimer_);
    self->answerTimer_ = 0;
    ::SendMessageA(::GetDlgItem(box, self->answer_ ? IDYES : IDNO), BM_CLICK, 0, 0);
  }

  win32::Win32FormWindow window_;
  HWND hwnd_ = nullptr;
  bool answer_ = false;
  UINT_PTR answerTimer_ = 0;
  std::string question_;
};

class ComForTheProgram : public ::testing::Environment {
 public:
  void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { ::CoUninitialize(); }
};

const auto* const com = ::testing::AddGlobalTestEnvironment(new ComForTheProgram);

INSTANTIATE_FORM_WINDOW_CONFORMANCE([] { return std::make_unique<Win32Driver>(); });

}  // namespace
}  // namespace padwright::conformance
