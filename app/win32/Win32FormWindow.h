// The window on Windows: Form1 as a native top-level window with the pictures painted by the
// window itself (PNG resources decoded with WIC, alpha-blended into a back buffer), real BUTTON
// controls for the three buttons and a common-controls progress bar.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/FormWindow.h"
#include "hid/DeviceServices.h"

namespace padwright::win32 {

// Where the window's events go: the wizard's handlers, wired up by the entry.
struct FormEvents {
  std::function<void(TimerId)> timer;
  std::function<void(const DeviceEvent&)> deviceChange;
  std::function<void(int, int)> click;  // a point of the client area
  std::function<void()> closeRequest;
  // Called every `idleInterval` ms while the window exists (the simulated pad's event poll);
  // unused when empty.
  std::function<void()> idle;
  Milliseconds idleInterval = 20;
};

// A picture decoded to premultiplied 32-bit BGRA, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Resource IDs: the icon, and the pictures as RCDATA at kPictureResourceBase + picture number.
inline constexpr int kIconResource = 1;
inline constexpr int kPictureResourceBase = 100;
// The window class; the automation helper of the tests finds the window by it.
inline constexpr const char* kFormClassName = "TForm1";

class Win32FormWindow final : public FormWindow {
 public:
  // Creates the window (not shown yet) with every control of the design, the pictures decoded
  // from the module's resources. Throws std::runtime_error when the window or a picture cannot
  // be had. COM must be initialised on this thread.
  Win32FormWindow(HINSTANCE instance, const std::string& caption);
  ~Win32FormWindow() override;
  Win32FormWindow(const Win32FormWindow&) = delete;
  Win32FormWindow& operator=(const Win32FormWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void SetEvents(FormEvents events);
  void Show(int showCommand);
  // The message loop: runs until the window has been closed; returns the exit code.
  int Run();

  // FormWindow
  void SetControlVisible(ControlId id, bool visible) override;
  void SetProgressPosition(int position) override;
  void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override;
  void ProcessMessages() override;
  void RepaintNow() override;
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT& item);
  void Dispatch(const MSG& msg);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HFONT buttonFont_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  FormEvents events_;
  std::map<ControlId, Picture> pictures_;
  std::map<ControlId, bool> pictureVisible_;
  std::map<ControlId, HWND> children_;
  std::map<int, ControlId> childById_;
  std::vector<std::uint32_t> backBuffer_;
  bool pausing_ = false;
  bool quit_ = false;
  int exitCode_ = 0;
};

// Composites `picture` onto `target` (premultiplied BGRA, `targetWidth` wide, rows top-down) at
// (left, top), clipped to `clip` and the target.
void BlendPicture(std::vector<std::uint32_t>& target, int targetWidth, const Picture& picture,
                  int left, int top, const Rect& clip);

}  // namespace padwright::win32
