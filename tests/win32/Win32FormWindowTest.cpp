// The native window: its frame and place, the stacking of the overlapping controls, the progress
// bar, the routing of clicks, timers, device changes and closing to the wizard's events, the
// result pause, and the compositing of the pictures. Runs under wine with a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dbt.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/PictureText.h"
#include "app/WindowPolicy.h"
#include "app/win32/Win32FormWindow.h"
#include "app/win32/Win32Program.h"
#include "isp/UpdateRun.h"
#include "tests/win32/InterfaceNotice.h"

namespace padwright::win32 {
namespace {

class FormWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

  void SetUp() override {
    window_ = std::make_unique<Win32FormWindow>(::GetModuleHandleA(nullptr), "Caption under test");
    for (const ControlDesign& c : FormDesign()) window_->SetControlVisible(c.id, c.visible);
    FormEvents events;
    events.timer = [this](TimerId t) { ticks_.push_back(t); };
    events.deviceChange = [this](const DeviceEvent& e) { deviceEvents_.push_back(e); };
    events.click = [this](int x, int y) { clicks_.push_back({x, y}); };
    events.closeRequest = [this] { ++closeRequests_; };
    events.buttonPressed = [this](ControlId id) { pressed_.push_back(id); };
    window_->SetEvents(std::move(events));
    window_->Show(SW_SHOWNOACTIVATE);
  }

  HWND Control(ControlId id) const { return ::GetDlgItem(window_->hwnd(), static_cast<int>(id)); }

  // The child controls, topmost first.
  std::vector<int> Stack() const {
    std::vector<int> ids;
    for (HWND c = ::GetWindow(window_->hwnd(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      ids.push_back(::GetDlgCtrlID(c));
    }
    return ids;
  }

  // The visible control a click at the buttons' centre reaches: the topmost visible child
  // there that does not let the mouse through (the pictures' controls do).
  int ControlUnderButtonCentre() const {
    const Rect& b = DesignOf(ControlId::BitBtn1).bounds;
    POINT p{b.left + b.width / 2, b.top + b.height / 2};
    ::ClientToScreen(window_->hwnd(), &p);
    for (HWND c = ::GetWindow(window_->hwnd(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      ::GetWindowRect(c, &r);
      if (!::IsWindowVisible(c) || !::PtInRect(&r, p)) continue;
      if (::SendMessageA(c, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) == HTTRANSPARENT) continue;
      return ::GetDlgCtrlID(c);
    }
    return 0;
  }

  // Makes the window the active one, as a user's click would.
  void Activate() {
    ::SetForegroundWindow(window_->hwnd());
    ::SetActiveWindow(window_->hwnd());
    window_->ProcessMessages();
  }

  int FocusedId() const {
    HWND focus = ::GetFocus();
    return focus == nullptr ? -1 : focus == window_->hwnd() ? 0 : ::GetDlgCtrlID(focus);
  }

  // A key as the keyboard sends it to the focused window: down and up.
  void Key(WPARAM key, bool extended = false, bool repeat = false) {
    HWND target = ::GetFocus() ? ::GetFocus() : window_->hwnd();
    const LPARAM flags = 1 | (extended ? (1L << 24) : 0) | (repeat ? (1L << 30) : 0);
    ::PostMessageA(target, WM_KEYDOWN, key, flags);
    ::PostMessageA(target, WM_KEYUP, key, 1 | (extended ? (1L << 24) : 0) | (3L << 30));
  }

  // Pumps until `done` or the time is up, sleeping in the OS between messages.
  template <typename Done>
  bool PumpUntil(Done done, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
      const DWORD spent = ::GetTickCount() - start;
      if (spent >= ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
      window_->ProcessMessages();
    }
    return true;
  }

  std::unique_ptr<Win32FormWindow> window_;
  std::vector<TimerId> ticks_;
  std::vector<DeviceEvent> deviceEvents_;
  std::vector<std::pair<int, int>> clicks_;
  std::vector<ControlId> pressed_;
  int closeRequests_ = 0;
};

TEST_F(FormWindowTest, AFixedDialogFrameAroundA640By480ClientAreaAtItsPlace) {
  HWND hwnd = window_->hwnd();
  const LONG style = ::GetWindowLongA(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_CLIPCHILDREN);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
  RECT client{};
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, kClientWidth);
  EXPECT_EQ(client.bottom, kClientHeight);
  RECT frame{};
  ::GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.left, kFormLeft);
  EXPECT_EQ(frame.top, kFormTop);
  char caption[64] = {};
  ::GetWindowTextA(hwnd, caption, sizeof(caption));
  EXPECT_STREQ(caption, "Caption under test");
}

TEST_F(FormWindowTest, ControlsStackInDesignOrderWhateverIsShownOrHidden) {
  // BitBtn3 on top, the bar beneath, then the hint and the reason over the strips and the
  // pictures.
  const std::vector<int> designOrder{
      33, 32, 31, 30, kHintTextId, kFailureTextId, 25, 24, 23, 22, 21, 20, 18, 17, 16, 15,
      14, 13, 12, 11, 10};
  EXPECT_EQ(Stack(), designOrder);
  EXPECT_TRUE(::GetWindowLongA(Control(ControlId::ProgressBar1), GWL_STYLE) & WS_CLIPSIBLINGS);

  struct Step {
    ControlId id;
    bool visible;
    int reached;  // what a click at the buttons' centre reaches afterwards
  };
  const Step steps[] = {
      {ControlId::BitBtn1, true, 33},  // "Update" shown beneath the still visible "Done"
      {ControlId::BitBtn3, false, 32},     {ControlId::BitBtn2, false, 31},
      {ControlId::BitBtn1, false, 30},      // only the progress bar is left there
      {ControlId::ProgressBar1, false, 0},  // the pictures' controls let clicks through
      {ControlId::BitBtn3, true, 33},
  };
  for (const Step& s : steps) {
    window_->SetControlVisible(s.id, s.visible);
    EXPECT_EQ(Stack(), designOrder) << static_cast<int>(s.id);
    EXPECT_EQ(ControlUnderButtonCentre(), s.reached) << static_cast<int>(s.id);
  }
}

TEST_F(FormWindowTest, ButtonsCarryTheirCaptionsAndAClickReachesTheWizardAtTheirCentre) {
  const std::pair<ControlId, const char*> buttons[] = {{ControlId::BitBtn1, "Update"},
                                                       {ControlId::BitBtn2, "Finished"},
                                                       {ControlId::BitBtn3, "Done"}};
  for (const auto& [id, text] : buttons) {
    char caption[32] = {};
    ::GetWindowTextA(Control(id), caption, sizeof(caption));
    EXPECT_STREQ(caption, text);
  }
  window_->SetControlVisible(ControlId::BitBtn1, true);
  ::SendMessageA(Control(ControlId::BitBtn1), BM_CLICK, 0, 0);
  const Rect& b = DesignOf(ControlId::BitBtn1).bounds;
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0], std::make_pair(b.left + b.width / 2, b.top + b.height / 2));
}

TEST_F(FormWindowTest, ReturnEnterAndSpacePressTheDefaultButtonWhichHasTheFocus) {
  Activate();
  window_->SetControlVisible(ControlId::BitBtn2, false);
  window_->SetControlVisible(ControlId::BitBtn3, false);
  window_->SetControlVisible(ControlId::BitBtn1, true);
  window_->SetDefaultButton(ControlId::BitBtn1);
  window_->ProcessMessages();
  EXPECT_EQ(FocusedId(), 31);
  EXPECT_EQ(::SendMessageA(window_->hwnd(), DM_GETDEFID, 0, 0), MAKELRESULT(31, DC_HASDEFID));

  struct Case {
    const char* what;
    WPARAM key;
    bool extended;
    bool repeat;
    std::size_t presses;
  };
  const Case cases[] = {
      {"Return", VK_RETURN, false, false, 1}, {"keypad Enter", VK_RETURN, true, false, 1},
      {"Space", VK_SPACE, false, false, 1},   {"held Return repeating", VK_RETURN, false, true, 0},
      {"Tab", VK_TAB, false, false, 0},       {"Escape", VK_ESCAPE, false, false, 0},
  };
  for (const Case& c : cases) {
    pressed_.clear();
    Key(c.key, c.extended, c.repeat);
    window_->ProcessMessages();
    EXPECT_EQ(pressed_.size(), c.presses) << c.what;
    if (!pressed_.empty()) {
      EXPECT_EQ(pressed_[0], ControlId::BitBtn1) << c.what;
    }
    EXPECT_TRUE(clicks_.empty()) << c.what << ": a key must not come as a click";
    // Tab cycles the visible buttons only: with one shown, the focus stays on it.
    EXPECT_EQ(FocusedId(), 31) << c.what;
  }

  // The screen changes: the focus goes to the new default button.
  window_->SetControlVisible(ControlId::BitBtn1, false);
  window_->SetControlVisible(ControlId::BitBtn2, true);
  window_->SetDefaultButton(ControlId::BitBtn2);
  EXPECT_EQ(FocusedId(), 32);
  // Without a button nothing is pressed and the window itself has the focus.
  window_->SetControlVisible(ControlId::BitBtn2, false);
  window_->SetDefaultButton(std::nullopt);
  EXPECT_EQ(FocusedId(), 0);
  EXPECT_EQ(::SendMessageA(window_->hwnd(), DM_GETDEFID, 0, 0), 0);
  pressed_.clear();
  Key(VK_RETURN);
  window_->ProcessMessages();
  EXPECT_TRUE(pressed_.empty());
}

TEST_F(FormWindowTest, KeysInTheResultPauseAreIgnored) {
  Activate();
  window_->SetControlVisible(ControlId::BitBtn3, false);
  window_->SetControlVisible(ControlId::BitBtn2, true);
  window_->SetDefaultButton(ControlId::BitBtn2);
  Key(VK_RETURN);
  Key(VK_SPACE);
  window_->ResultPause(200);
  window_->ProcessMessages();
  EXPECT_TRUE(pressed_.empty());
  EXPECT_TRUE(clicks_.empty());
  Key(VK_RETURN);  // after the pause the key counts
  window_->ProcessMessages();
  EXPECT_EQ(pressed_, std::vector<ControlId>{ControlId::BitBtn2});
}

// The hint and the reason break at spaces only: "D-pad" is never split after its hyphen, at any
// width, and no word is lost or added.
// Lines break at spaces only, as long as every word fits a line; a word wider than the line (a
// language written without spaces) is broken between its characters, every line within the
// width and nothing lost.
TEST(TextLinesTest, BreakAtSpacesAndInsideOnlyAWordWiderThanTheLine) {
  const std::wstring text =
      L"The pad is plugged in normally: unplug it, hold L3 and D-pad right, plug it in again.";
  HDC dc = ::CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  const int whole = DrawnWidth(dc, text);
  int widestWord = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(L' ', at);
    if (end == std::wstring::npos) end = text.size();
    widestWord = std::max(widestWord, DrawnWidth(dc, text.substr(at, end - at)));
    at = end + 1;
  }
  const std::wstring unbroken =
      L"\x66f4\x65b0\x4e2d\x306b\x30b3\x30f3\x30c8\x30ed\x30fc"
      L"\x30e9\x30fc\x304c\x5207\x65ad\x3055\x308c\x307e\x3057"
      L"\x305f\x3002";
  for (int width = DrawnWidth(dc, L"\x66f4"); width <= 120; width += 9) {
    const std::wstring broken = BreakTextAtSpaces(dc, unbroken, width);
    std::wstring joined = broken;
    joined.erase(std::remove(joined.begin(), joined.end(), L'\n'), joined.end());
    EXPECT_EQ(joined, unbroken) << width;
    std::size_t start = 0;
    while (start <= broken.size()) {
      std::size_t end = broken.find(L'\n', start);
      if (end == std::wstring::npos) end = broken.size();
      EXPECT_LE(DrawnWidth(dc, broken.substr(start, end - start)), width) << width;
      start = end + 1;
    }
  }
  for (int width = widestWord; width <= whole + 10; width += 7) {
    const std::wstring broken = BreakTextAtSpaces(dc, text, width);
    std::wstring joined = broken;
    std::replace(joined.begin(), joined.end(), L'\n', L' ');
    EXPECT_EQ(joined, text) << width;
    EXPECT_NE(broken.find(L"D-pad"), std::wstring::npos) << width;
    // Each line fits, unless it is one word.
    std::size_t start = 0;
    while (start <= broken.size()) {
      std::size_t end = broken.find(L'\n', start);
      if (end == std::wstring::npos) end = broken.size();
      const std::wstring line = broken.substr(start, end - start);
      EXPECT_LE(DrawnWidth(dc, line), width) << width;
      start = end + 1;
    }
  }
  EXPECT_EQ(BreakTextAtSpaces(dc, text, whole + 1), text);
  ::DeleteDC(dc);
}

// The wizard's texts are UTF-8; the window shows them through the system's UTF-16 calls.
TEST(TextLinesTest, TheTextsAreReadAsUtf8) {
  EXPECT_EQ(WideText("Waiting for the pad to restart\u2026"),
            L"Waiting for the pad to restart\u2026");
  EXPECT_EQ(WideText("Updating the pad's firmware \u2014 do not unplug it"),
            L"Updating the pad's firmware \u2014 do not unplug it");
  EXPECT_EQ(WideText(""), L"");
}

// The reason and the hint show as they are handed (the wizard hands the reason only with a
// failure strip); each in its own place at the window's scale, named with its text for screen
// readers.
TEST_F(FormWindowTest, TheReasonAndTheHintAreControlsInTheirPlacesNamedWithTheirText) {
  HWND reason = ::GetDlgItem(window_->hwnd(), kFailureTextId);
  HWND hint = ::GetDlgItem(window_->hwnd(), kHintTextId);
  ASSERT_NE(reason, nullptr);
  ASSERT_NE(hint, nullptr);
  for (const ControlDesign& c : FormDesign()) window_->SetControlVisible(c.id, false);
  struct Step {
    const char* text;
    std::optional<ControlId> strip;  // the failure strip shown before the check, if any
    bool visible;
  };
  const Step steps[] = {
      {"The pad did not answer.", ControlId::Image24, true},
      {"", ControlId::Image24, false},  // an empty reason hides the line
      {"There is no firmware for this pad's loader in this updater.", ControlId::Image25, true},
  };
  for (const Step& s : steps) {
    for (ControlId strip : {ControlId::Image24, ControlId::Image25}) {
      window_->SetControlVisible(strip, s.strip == strip);
    }
    window_->SetFailureText(s.text);
    char text[256] = {};
    ::GetWindowTextA(reason, text, sizeof(text));
    EXPECT_STREQ(text, s.text);
    EXPECT_EQ(::IsWindowVisible(reason) != FALSE, s.visible) << s.text;
  }
  window_->SetHintText("The pad is there but cannot be opened.");
  EXPECT_TRUE(::IsWindowVisible(hint));
  window_->SetHintText("");
  EXPECT_FALSE(::IsWindowVisible(hint));

  const auto placeOf = [&](HWND line) {
    RECT r{};
    ::GetWindowRect(line, &r);
    ::MapWindowPoints(nullptr, window_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const int dpi = static_cast<int>(window_->dpi());
  for (const auto& [line, bounds] :
       {std::pair{reason, kReasonBounds}, std::pair{hint, kHintBounds}}) {
    const RECT r = placeOf(line);
    EXPECT_EQ(r.left, ::MulDiv(bounds.left, dpi, 96));
    EXPECT_EQ(r.top, ::MulDiv(bounds.top, dpi, 96));
    EXPECT_EQ(r.bottom, ::MulDiv(bounds.top + bounds.height, dpi, 96));
  }
}

// The scale changes under the window (it moved to another monitor, or the setting changed): the
// window takes the rectangle the system suggests, its client area is the design's at the new
// scale, and fonts, controls and pictures follow; back at 96 dpi all is as it was.
TEST_F(FormWindowTest, ANewScaleRescalesFontsBoundsAndPicturesInTheSuggestedPlace) {
  HWND hwnd = window_->hwnd();
  const unsigned start = window_->dpi();
  RECT frame{};
  ::GetWindowRect(hwnd, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoA(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  struct Case {
    unsigned dpi;
    std::size_t pictureScale;  // index of the picture files drawn
  };
  // 144 dpi fits the test's screen; 96 brings all back. (The larger scales are the next test's.)
  const Case cases[] = {{144, 1}, {120, 1}, {96, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    ASSERT_LE(::MulDiv(kClientWidth + 40, static_cast<int>(c.dpi), 96), work.right - work.left);
    // As the system suggests it: the whole window scaled, at a new place.
    RECT suggested{work.left + 10, work.top + 6, 0, 0};
    suggested.right = suggested.left + ::MulDiv(frame.right - frame.left, static_cast<int>(c.dpi),
                                                static_cast<int>(start));
    suggested.bottom = suggested.top + ::MulDiv(frame.bottom - frame.top, static_cast<int>(c.dpi),
                                                static_cast<int>(start));
    ::SendMessageA(hwnd, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window_->dpi(), c.dpi);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, ::MulDiv(kClientWidth, static_cast<int>(c.dpi), 96));
    EXPECT_EQ(client.bottom, ::MulDiv(kClientHeight, static_cast<int>(c.dpi), 96));
    RECT now{};
    ::GetWindowRect(hwnd, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(window_->pictureScaleIndex(), c.pictureScale);

    // The button where the design has it, scaled, with its font scaled too.
    HWND button = Control(ControlId::BitBtn1);
    RECT b{};
    ::GetWindowRect(button, &b);
    ::MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&b), 2);
    const Rect& design = DesignOf(ControlId::BitBtn1).bounds;
    EXPECT_EQ(b.left, ::MulDiv(design.left, static_cast<int>(c.dpi), 96));
    EXPECT_EQ(b.right - b.left, ::MulDiv(design.left + design.width, static_cast<int>(c.dpi), 96) -
                                    ::MulDiv(design.left, static_cast<int>(c.dpi), 96));
    LOGFONTA font{};
    const auto hfont = reinterpret_cast<HFONT>(::SendMessageA(button, WM_GETFONT, 0, 0));
    ASSERT_NE(hfont, nullptr);
    ASSERT_NE(::GetObjectA(hfont, sizeof(font), &font), 0);
    EXPECT_EQ(font.lfHeight, -::MulDiv(kButtonFontHeight, static_cast<int>(c.dpi), 96));
  }
}

// A scale at which the window would not fit its monitor's work area: it is drawn smaller, wholly
// on the work area, with the pictures of the scale it is drawn at.
TEST_F(FormWindowTest, AScaleTooLargeForTheWorkAreaIsScaledDownOntoIt) {
  HWND hwnd = window_->hwnd();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoA(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  const int workWidth = work.right - work.left;
  const int workHeight = work.bottom - work.top;
  // Twice as much as the work area takes at full size.
  const unsigned dpi = static_cast<unsigned>(
      2 * std::max(::MulDiv(workWidth, 96, kClientWidth), ::MulDiv(workHeight, 96, kClientHeight)));
  RECT suggested{work.left + 50, work.top + 50, work.left + 50 + 2 * workWidth,
                 work.top + 50 + 2 * workHeight};
  ::SendMessageA(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_LT(window_->dpi(), dpi);
  EXPECT_EQ(window_->systemDpi(), dpi);
  RECT now{};
  ::GetWindowRect(hwnd, &now);
  EXPECT_GE(now.left, work.left);
  EXPECT_GE(now.top, work.top);
  EXPECT_LE(now.right, work.right);
  EXPECT_LE(now.bottom, work.bottom);
  // It takes most of the work area along one side, not some size of its own.
  EXPECT_GE(now.right - now.left, workWidth * 9 / 10 - 1);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, ::MulDiv(kClientWidth, static_cast<int>(window_->dpi()), 96));
  EXPECT_EQ(window_->pictureScaleIndex(),
            PictureScaleIndex(static_cast<double>(window_->dpi()) / 96.0));
}

TEST_F(FormWindowTest, EveryPictureIsAControlNamedWithItsTextAndVisibleWithIt) {
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind != ControlKind::Picture && c.kind != ControlKind::Strip) continue;
    HWND control = Control(c.id);
    ASSERT_NE(control, nullptr) << c.name;
    char text[512] = {};
    ::GetWindowTextA(control, text, sizeof(text));
    EXPECT_FALSE(PictureText(c.id).empty()) << c.name;
    EXPECT_EQ(std::string(text), PictureText(c.id)) << c.name;
    for (bool visible : {false, true, false}) {
      window_->SetControlVisible(c.id, visible);
      EXPECT_EQ(::IsWindowVisible(control) != FALSE, visible) << c.name;
    }
  }
  // The strips say what they show.
  EXPECT_EQ(PictureText(ControlId::Image24), "Update unsuccessful! Try to restart the process.");
  EXPECT_EQ(PictureText(ControlId::Image23), "Update successful!");
}

TEST_F(FormWindowTest, TheProgressBarRunsTo550) {
  HWND bar = Control(ControlId::ProgressBar1);
  EXPECT_EQ(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0), kProgressMaximum);
  window_->SetProgressPosition(275);
  EXPECT_EQ(::SendMessageA(bar, PBM_GETPOS, 0, 0), 275);
}

TEST_F(FormWindowTest, TimersTickIntoTheWizardUntilDisabled) {
  window_->SetTimer(TimerId::Timer3, 40, true);
  ASSERT_TRUE(PumpUntil([&] { return ticks_.size() >= 2; }, 2000));
  EXPECT_EQ(ticks_[0], TimerId::Timer3);
  window_->SetTimer(TimerId::Timer3, 40, false);
  ticks_.clear();
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(ticks_.empty());
}

TEST_F(FormWindowTest, DeviceChangesReachTheWizard) {
  const std::string path = "\\\\?\\hid#vid_0416&pid_a316#1";
  win32test::InterfaceNotice arrival = win32test::NoticeFor(path);
  ::SendMessageA(window_->hwnd(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(&arrival));
  ::SendMessageA(window_->hwnd(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(&arrival));
  ASSERT_EQ(deviceEvents_.size(), 2u);
  EXPECT_EQ(deviceEvents_[0].change, DeviceChange::Arrived);
  EXPECT_EQ(deviceEvents_[0].deviceClass, DeviceClass::HidInterface);
  EXPECT_EQ(deviceEvents_[0].path, path);
  EXPECT_EQ(deviceEvents_[1].change, DeviceChange::Removed);
}

TEST_F(FormWindowTest, TheResultPauseIgnoresCloseAndClicksButKeepsTime) {
  window_->SetControlVisible(ControlId::BitBtn2, true);
  HWND button = Control(ControlId::BitBtn2);
  ::PostMessageA(window_->hwnd(), WM_CLOSE, 0, 0);
  ::PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  ::PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  const DWORD start = ::GetTickCount();
  window_->ResultPause(300);
  const DWORD spent = ::GetTickCount() - start;
  EXPECT_GE(spent, 284u);
  EXPECT_LT(spent, 2000u);
  EXPECT_EQ(closeRequests_, 0);
  EXPECT_TRUE(clicks_.empty());
  EXPECT_TRUE(::IsWindow(window_->hwnd()));

  // After the pause the window listens again.
  ::PostMessageA(window_->hwnd(), WM_CLOSE, 0, 0);
  window_->ProcessMessages();
  EXPECT_EQ(closeRequests_, 1);
}

TEST_F(FormWindowTest, ClosingEndsTheMessageLoop) {
  HWND hwnd = window_->hwnd();
  window_->CloseWindow();
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(window_->Run(), 0);  // the quit message is waiting
  // The wizard may still touch its controls on the way out.
  window_->SetControlVisible(ControlId::BitBtn1, true);
  window_->SetControlVisible(ControlId::Image17, true);
  window_->SetProgressPosition(10);
}

// An exception from a handler never crosses the system's frames (the 32-bit runtime cannot
// unwind through them): the window procedure keeps it, the message loop ends, and the loop's
// caller gets it once the system has returned.
TEST_F(FormWindowTest, AnExceptionFromAHandlerReachesTheLoopsCallerNotTheSystem) {
  FormEvents events;
  events.click = [](int, int) -> void { throw std::runtime_error("a handler failed"); };
  window_->SetEvents(std::move(events));
  window_->SetControlVisible(ControlId::BitBtn1, true);
  HWND button = Control(ControlId::BitBtn1);
  const WPARAM clicked = MAKEWPARAM(static_cast<int>(ControlId::BitBtn1), BN_CLICKED);
  // Sent by the system (as a button sends its click): the system's call returns.
  EXPECT_NO_THROW(
      ::SendMessageA(window_->hwnd(), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button)));
  try {
    window_->Run();
    ADD_FAILURE() << "the loop ended without the exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a handler failed");
  }

  // Also from inside a nested pump (the update's): the nested pump hands it on at once.
  FormEvents nested;
  nested.click = [](int, int) -> void { throw std::runtime_error("inside the update"); };
  window_->SetEvents(std::move(nested));
  ::PostMessageA(window_->hwnd(), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button));
  EXPECT_THROW(window_->ProcessMessages(), std::runtime_error);
}

// What the test child of the next test saw when it went: the answer of its parent, already past
// WM_DESTROY, to WM_SETTEXT.
HWND destroyedForm = nullptr;
LRESULT renamedAfterDestroy = -1;

LRESULT CALLBACK ChildThatRenamesItsParent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A child goes after its parent has had WM_DESTROY.
  if (message == WM_DESTROY) {
    renamedAfterDestroy =
        ::SendMessageA(destroyedForm, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("renamed"));
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

// Once the window has had WM_DESTROY, the messages that still come (from its children going,
// WM_NCDESTROY) get the system's default processing on the window they are for.
TEST_F(FormWindowTest, MessagesAfterDestroyGetTheDefaultProcessingOfTheirWindow) {
  destroyedForm = window_->hwnd();
  renamedAfterDestroy = -1;
  WNDCLASSA child{};
  child.lpszClassName = "PadwrightTestChild";
  child.hInstance = ::GetModuleHandleA(nullptr);
  child.lpfnWndProc = ChildThatRenamesItsParent;
  ::RegisterClassA(&child);
  ASSERT_NE(::CreateWindowExA(0, "PadwrightTestChild", "", WS_CHILD, 0, 0, 1, 1, destroyedForm,
                              nullptr, child.hInstance, nullptr),
            nullptr);
  window_->CloseWindow();
  EXPECT_EQ(renamedAfterDestroy, TRUE) << "WM_SETTEXT after WM_DESTROY was not handled";
}

// While the pad is written the window keeps the session from ending (log-off, a restart for
// updates) and says why; at any other time it lets it end.
TEST_F(FormWindowTest, TheSessionMayNotEndWhileThePadIsWritten) {
  bool writing = true;
  int closeRequests = 0;
  FormEvents events;
  events.writingPad = [&writing] { return writing; };
  events.closeRequest = [&closeRequests] { ++closeRequests; };
  window_->SetEvents(std::move(events));
  EXPECT_EQ(::SendMessageA(window_->hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
  EXPECT_EQ(window_->shutdownBlockReason(), L"Updating the pad's firmware \u2014 do not unplug it");
  EXPECT_TRUE(window_->keepingAwake()) << "the machine may not sleep while the pad is written";
  ::SendMessageA(window_->hwnd(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_EQ(closeRequests, 0) << "the session goes on, and so does the update";
  EXPECT_TRUE(::IsWindow(window_->hwnd()));

  writing = false;
  window_->ProcessMessages();
  EXPECT_EQ(window_->shutdownBlockReason(), L"") << "nothing is written any more";
  EXPECT_FALSE(window_->keepingAwake());
  EXPECT_EQ(::SendMessageA(window_->hwnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
}

// The session ends whatever the window said (a forced log-off) while the pad is written: the
// wizard hears of the session's end, not of a close request, so that it leaves the pad as a stop
// request does instead of closing as after a "Yes"; after the update, nothing is asked.
TEST_F(FormWindowTest, ASessionEndedWhileWritingIsToldAsTheSessionsEnd) {
  bool writing = true;
  int sessionEnds = 0;
  int closeRequests = 0;
  FormEvents events;
  events.writingPad = [&writing] { return writing; };
  events.sessionEnd = [&sessionEnds] { ++sessionEnds; };
  events.closeRequest = [&closeRequests] { ++closeRequests; };
  window_->SetEvents(std::move(events));
  ::SendMessageA(window_->hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  ::SendMessageA(window_->hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(sessionEnds, 1);
  EXPECT_EQ(closeRequests, 0);
  writing = false;
  ::SendMessageA(window_->hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(sessionEnds, 1) << "nothing is written: the session may end as it likes";
}

// The user ended the session anyway: the window closes as if the close question had been
// answered Yes, without asking (nobody is there to answer).
TEST_F(FormWindowTest, ASessionEndedAnywayWhileWritingClosesWithoutAsking) {
  std::vector<bool> answers;
  FormEvents events;
  events.writingPad = [] { return true; };
  events.closeRequest = [&] {
    answers.push_back(window_->ConfirmCloseDuringUpdate("Close anyway?"));
  };
  window_->SetEvents(std::move(events));
  ::SendMessageA(window_->hwnd(), WM_QUERYENDSESSION, 0, 0);
  ::SendMessageA(window_->hwnd(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

// The title bar's and the task bar's icons are loaded again for a new scale.
TEST_F(FormWindowTest, TheIconsFollowTheScale) {
  HWND hwnd = window_->hwnd();
  const auto sizeOf = [](HICON icon) {
    ICONINFO info{};
    if (icon == nullptr || !::GetIconInfo(icon, &info)) return -1L;
    BITMAP bitmap{};
    ::GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
  };
  for (const unsigned dpi : {144u, 96u}) {
    RECT suggested{40, 30, 40 + ::MulDiv(700, static_cast<int>(dpi), 96),
                   30 + ::MulDiv(540, static_cast<int>(dpi), 96)};
    ::SendMessageA(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    const auto small = reinterpret_cast<HICON>(::SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0));
    const auto big = reinterpret_cast<HICON>(::SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(sizeOf(small), ::MulDiv(16, static_cast<int>(dpi), 96)) << dpi;
    EXPECT_EQ(sizeOf(big), ::MulDiv(32, static_cast<int>(dpi), 96)) << dpi;
  }
}

// The command line as the system splits it: the program's own name dropped, quotes and
// backslashes as Windows reads them, text in UTF-8.
TEST(CommandLineTest, ArgumentsAreSplitAsWindowsSplitsThem) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {L"Padwright.exe", {}},
      {L"\"C:\\Program Files\\Padwright --help\\Padwright.exe\"", {}},
      {L"Padwright.exe --help", {"--help"}},
      {L"\"C:\\My Tools\\Padwright.exe\"  --version", {"--version"}},
      {L"Padwright.exe \"--bogus option\"\t-h", {"--bogus option", "-h"}},
      {L"Padwright.exe \\\"quoted\\\"", {"\"quoted\""}},
      {L"Padwright.exe gr\u00FC\u00DFe",
       {"gr\xC3\xBC\xC3\x9F"
        "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
}

// Compositing of premultiplied pictures over the cream background.
TEST(BlendPictureTest, PremultipliedOverWithClipping) {
  constexpr std::uint32_t cream = 0x00FFFBF0;
  struct Case {
    std::uint32_t pixel;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00000000, cream},       // transparent: the background stays
      {0xFF102030, 0xFF102030},  // opaque: the picture replaces it
      {0x80000000, 0x807F7D78},  // half-transparent black darkens the cream by half
      {0x80800000, 0x80FF7D78},  // half-transparent full red: red stays saturated
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> target(4 * 3, cream);
    Picture picture{2, 2, std::vector<std::uint32_t>(4, c.pixel)};
    // At (1, 1), clipped to a 1-pixel-wide column: only (1, 1) and (1, 2) change.
    BlendPicture(target, 4, picture, 1, 1, Rect{0, 0, 2, 3});
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool covered = x == 1 && y >= 1;
        EXPECT_EQ(target[y * 4 + x], covered ? c.expected : cream)
            << std::hex << c.pixel << " at " << x << "," << y;
      }
    }
  }
}

TEST(BlendPictureTest, APictureBeyondTheTargetIsCutOff) {
  std::vector<std::uint32_t> target(2 * 2, 0);
  Picture picture{3, 3, std::vector<std::uint32_t>(9, 0xFFFFFFFF)};
  BlendPicture(target, 2, picture, 1, 1, Rect{0, 0, 10, 10});
  EXPECT_EQ(target, (std::vector<std::uint32_t>{0, 0, 0, 0xFFFFFFFF}));
  BlendPicture(target, 2, picture, -5, -5, Rect{-5, -5, 3, 3});  // entirely outside
  EXPECT_EQ(target, (std::vector<std::uint32_t>{0, 0, 0, 0xFFFFFFFF}));
}

}  // namespace
}  // namespace padwright::win32
