// The window on Windows: Form1 as a native top-level window with the pictures painted by the
// window itself (PNG resources decoded with WIC, alpha-blended into a back buffer), real BUTTON
// controls for the three buttons and a common-controls progress bar.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "app/win32/Win32GuiHandles.h"
#include "hid/DeviceServices.h"

namespace padwright::win32 {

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

  HWND hwnd() const { return hwnd_.get(); }
  void SetEvents(FormEvents events);
  // The window's device-notification registration: kept until the window is destroyed. Events
  // it queues itself (a source without window messages, such as the simulated pad) are delivered
  // on the idle tick, after `idle`; WM_DEVICECHANGE goes to `deviceChange` as it comes.
  void ListenForDevices(std::unique_ptr<DeviceNotifications> registration);
  void Show(int showCommand);
  // The message loop: runs until the window has been closed; returns the exit code.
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

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT& item);
  void Dispatch(const MSG& msg);
  void DeliverQueuedDeviceEvents();

  HINSTANCE instance_;
  // Declared before the window, so that they outlive it.
  UniqueFont buttonFont_;
  UniqueIcon icon_;
  UniqueIcon smallIcon_;
  FormEvents events_;
  std::unique_ptr<DeviceNotifications> devices_;
  std::map<ControlId, Picture> pictures_;
  std::map<ControlId, bool> pictureVisible_;
  std::map<ControlId, HWND> children_;
  std::map<int, ControlId> childById_;
  std::vector<std::uint32_t> backBuffer_;
  bool pausing_ = false;
  bool quit_ = false;
  int exitCode_ = 0;
  // Last: destroyed first, before the font its buttons use.
  UniqueWindow hwnd_;
};

// Composites `picture` onto `target` (premultiplied BGRA, `targetWidth` wide, rows top-down) at
// (left, top), clipped to `clip` and the target.
void BlendPicture(std::vector<std::uint32_t>& target, int targetWidth, const Picture& picture,
                  int left, int top, const Rect& clip);

}  // namespace padwright::win32
