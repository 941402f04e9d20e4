// Where a window's events go: a front wires them to the wizard's handlers (TForm1::OnTimer,
// OnDeviceChange, OnClickAt, OnButtonPressed, OnCloseRequest). An empty one is not called; a
// window ignores the ones it has no use for.
#pragma once

#include <functional>

#include "app/FormWindow.h"
#include "hid/DeviceServices.h"

namespace padwright {

struct FormEvents {
  std::function<void(TimerId)> timer{};
  // A device change that reaches the window (WM_DEVICECHANGE, or what the Win32 window's
  // registration queued); the Qt front's event source hands its events to the form directly.
  std::function<void(const DeviceEvent&)> deviceChange{};
  std::function<void(int x, int y)> click{};  // client coordinates
  // A button pressed from the keyboard (Return, Enter or Space on the default button).
  std::function<void(ControlId)> buttonPressed{};
  std::function<void()> closeRequest{};  // close box, window manager, Alt+F4
  // The session ends now, whatever the window answered (a forced log-off or shutdown): the
  // program may be ended as soon as the window returns.
  std::function<void()> sessionEnd{};
  // Whether the pad is being written now: the window asks the system not to end the session
  // (log-off, a restart) meanwhile.
  std::function<bool()> writingPad{};
  // ProcessMessages is about to handle the pending events.
  std::function<void()> pumping{};
  // Called every `idleInterval` ms while the Win32 window exists: a source of events that has no
  // message of its own (the simulated pad) is looked at.
  std::function<void()> idle{};
  Milliseconds idleInterval = 20;
};

}  // namespace padwright
