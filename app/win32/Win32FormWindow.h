// The window on Windows: Form1 as a native top-level window with the pictures painted by the
// window itself (PNG resources decoded with WIC at the monitor's scale, alpha-blended into a back
// buffer), real BUTTON controls for the three buttons and a common-controls progress bar. Every
// picture and strip is also a STATIC control named with the text it shows, so that assistive
// technology can read the screen; each paints its part of the back buffer.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "app/WindowPolicy.h"
#include "app/win32/Win32GuiHandles.h"
#include "hid/DeviceServices.h"

namespace padwright::win32 {

// A picture decoded to premultiplied 32-bit BGRA, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Resource IDs: the icon, and the pictures as RCDATA at kPictureResourceBase + 100 * scale index
// + picture number, the scale index being that of kPictureScales (Image13@2x.png is 313).
inline constexpr int kIconResource = 1;
inline constexpr int kPictureResourceBase = 100;
// The window class; the automation helper of the tests finds the window by it.
inline constexpr const char* kFormClassName = "TForm1";
// The control IDs of the two lines of plain text: why a run failed, and the hint about a loader
// that cannot be opened.
inline constexpr int kFailureTextId = 40;
inline constexpr int kHintTextId = 41;

// The folder of a language's pictures beside the program: "<program's folder>\\pictures\\ja\\"
// (with the English files' names, "Image10@2x.png"); empty for English.
std::wstring LanguagePictureFolder(const text::Language& language);

class Win32FormWindow final : public FormWindow {
 public:
  // Creates the window (not shown yet) with every control of the design, the pictures decoded
  // from the module's resources for the monitor's scale, placed wholly on that monitor's work
  // area. Throws std::runtime_error when the window or a picture cannot be had. COM must be
  // initialised on this thread. Its texts are in `language`, and each picture is drawn from the
  // language's file in `pictureFolder` (LanguagePictureFolder) where that file is there, from
  // the English resource otherwise.
  Win32FormWindow(HINSTANCE instance, const std::string& caption,
                  const text::Language& language = {}, std::wstring pictureFolder = {});
  ~Win32FormWindow() override;
  Win32FormWindow(const Win32FormWindow&) = delete;
  Win32FormWindow& operator=(const Win32FormWindow&) = delete;

  HWND hwnd() const { return hwnd_.get(); }
  // The scale the window is drawn at, as dots per inch: device pixels per 96 design pixels. It is
  // the monitor's, or less where the window would not fit the monitor's work area at that.
  unsigned dpi() const { return dpi_; }
  // The monitor's scale as the system tells it.
  unsigned systemDpi() const { return systemDpi_; }
  // The scale index (kPictureScales) of the picture files drawn now.
  std::size_t pictureScaleIndex() const { return pictureScaleIndex_; }
  // Whether a picture is drawn from the language's own file.
  bool pictureInLanguage(ControlId id) const {
    const auto it = pictureInLanguage_.find(id);
    return it != pictureInLanguage_.end() && it->second;
  }
  // Why the window keeps the session from ending, as it told the system; empty while it does not.
  const std::wstring& shutdownBlockReason() const { return blockReason_; }
  // Whether the window keeps the machine from sleeping (while the pad is written).
  bool keepingAwake() const { return !blockReason_.empty(); }
  void SetEvents(FormEvents events);
  // The window's device-notification registration: kept until the window is destroyed. Events
  // it queues itself (a source without window messages, such as the simulated pad) are delivered
  // on the idle tick, after `idle`; WM_DEVICECHANGE goes to `deviceChange` as it comes.
  void ListenForDevices(std::unique_ptr<DeviceNotifications> registration);
  void Show(int showCommand);
  // The message loop: runs until the window has been closed; returns the exit code. An
  // exception that a handler let out is thrown from here (and from ProcessMessages, KeepPainted
  // and ResultPause) once the system has returned: it never unwinds through the system's frames,
  // which the 32-bit runtime cannot unwind.
  int Run();

  // FormWindow
  void SetControlVisible(ControlId id, bool visible) override;
  void SetProgressPosition(int position) override;
  void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override;
  void ProcessMessages() override;
  void RepaintNow() override;
  // Paints what needs painting and nothing else: only WM_PAINT is taken from the queue (which
  // also tells the system the window is responding); input, timers and the rest stay queued.
  void KeepPainted() override;
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;
  void SetDefaultButton(std::optional<ControlId> button) override;
  HostSystem hostSystem() const override { return HostSystem::Windows; }
  void LimitProgressShown(int position) override;
  void SetFailureText(std::string_view text) override;
  void SetHintText(std::string_view text) override;
  bool ConfirmCloseDuringUpdate(std::string_view question) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // `window` is the window the message is for: the default processing goes there, also once
  // WM_DESTROY has let go of hwnd_.
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // An exception a handler let out: kept until the loop of this window's that dispatched the
  // message (Run, ProcessMessages, KeepPainted, ResultPause) throws it, once the system's call
  // has returned (a system loop, such as a message box's, first ends as it does).
  void KeepError(std::exception_ptr error);
  void ThrowKeptError();
  // The system's session is ending: refused while the pad is written, with the reason shown.
  LRESULT QueryEndSession();
  void EndSession(bool ending);
  void UpdateBlockReason();
  // While the update pumps (ProcessMessages or KeepPainted runs below), the system's modal loops
  // would stop it: the title bar is dragged by the window itself and the system menu waits.
  bool updatePumping() const { return pumpDepth_ > 0; }
  bool HandleSystemCommand(WPARAM command);
  void DragTo(POINT cursor);
  void EndDrag();
  // The title bar's and the task bar's icons at the system's scale.
  void LoadIcons();
  void CreateControls();
  // Pictures, fonts, back buffer and control bounds for the current DPI.
  void ApplyScale();
  void LoadPictures();
  RECT DeviceRect(const Rect& logical) const;
  void Compose();
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT& item);
  // A picture's control, and the text lines: the composed pictures where the control lies, and
  // a line's text over them.
  void DrawPicture(const DRAWITEMSTRUCT& item);
  // Where the window goes and at what scale, for the monitor's `systemDpi` and its work area.
  WindowGeometry Place(unsigned systemDpi, const RECT& workArea) const;
  // Keys for the window: Return, Enter and Space press the default button, Tab moves between
  // the visible buttons. True when the message has been handled.
  bool PreTranslate(const MSG& msg);
  void Dispatch(const MSG& msg);
  void DeliverQueuedDeviceEvents();
  void FocusDefaultButton();
  void UpdateTextVisibility();
  void ShowProgress();

  HINSTANCE instance_;
  text::Language language_;
  std::wstring pictureFolder_;  // the language's pictures; empty: English only
  unsigned systemDpi_ = 96;
  unsigned dpi_ = 96;
  std::size_t pictureScaleIndex_ = 0;
  // Declared before the window, so that they outlive it.
  std::map<ControlId, UniqueFont> buttonFonts_;  // each button's caption at its fitted height
  UniqueFont textFont_;
  UniqueBrush creamBrush_;
  UniqueIcon icon_;       // the window class's, at start
  UniqueIcon smallIcon_;  // the window class's, at start
  UniqueIcon scaledIcon_;
  UniqueIcon scaledSmallIcon_;
  FormEvents events_;
  std::unique_ptr<DeviceNotifications> devices_;
  std::map<ControlId, Picture> pictures_;
  std::map<ControlId, bool> pictureVisible_;
  std::map<ControlId, HWND> children_;
  std::map<int, ControlId> childById_;
  HWND failureText_ = nullptr;
  HWND hintText_ = nullptr;
  std::string failureMessage_;
  std::string hintMessage_;
  int progressPosition_ = 0;
  int progressLimit_ = kProgressMaximum;
  std::wstring blockReason_;
  std::map<ControlId, bool> pictureInLanguage_;
  std::optional<ControlId> defaultButton_;
  std::vector<std::uint32_t> backBuffer_;
  int bufferWidth_ = 0;
  int bufferHeight_ = 0;
  bool composed_ = false;
  bool pausing_ = false;
  int pumpDepth_ = 0;
  bool dragging_ = false;
  POINT dragOffset_{};  // the cursor's place in the window while the title bar is dragged
  bool sessionEnding_ = false;
  std::exception_ptr keptError_;
  bool quit_ = false;
  int exitCode_ = 0;
  // Last: destroyed first, before the fonts its controls use.
  UniqueWindow hwnd_;
};

// The effective scale of the window's monitor as dots per inch, where the system tells it
// (GetDpiForMonitor, Windows 8.1 and later); 0 where it does not.
unsigned MonitorDpi(HWND window);

// Composites `picture` onto `target` (premultiplied BGRA, `targetWidth` wide, rows top-down) at
// (left, top), clipped to `clip` and the target.
void BlendPicture(std::vector<std::uint32_t>& target, int targetWidth, const Picture& picture,
                  int left, int top, const Rect& clip);

// `text` with line breaks at spaces only, each line as wide as fits `width` in the font selected
// into `dc`; a word wider than that keeps a line of its own. (DrawText's own word breaking also
// breaks after a hyphen.)
std::wstring BreakTextAtSpaces(HDC dc, const std::wstring& text, int width);
// UTF-8 text (the wizard's texts) in UTF-16, for the system's W calls.
std::wstring WideText(std::string_view utf8);
// UTF-16 as UTF-8.
std::string Utf8Text(std::wstring_view wide);
// The width of one line of `text` as DrawText draws it in the DC's font, with the glyphs the
// system takes from another font where the DC's has none (a Latin font and Japanese words).
int DrawnWidth(HDC dc, const std::wstring& text);

}  // namespace padwright::win32
