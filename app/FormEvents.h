// Where a window's events go: a front wires them to the wizard's handlers (TForm1::OnTimer,
// OnDeviceChange, OnClickAt, OnCloseRequest). An empty one is not called.
#pragma once

#include <functional>

#include "app/FormWindow.h"
#include "hid/DeviceServices.h"

namespace padwright {

struct FormEvents {
  std::function<void(TimerId)> timer;
  // A device change the window itself receives (WM_DEVICECHANGE).
  std::function<void(const DeviceEvent&)> deviceChange;
  std::function<void(int x, int y)> click;  // client coordinates
  std::function<void()> closeRequest;       // close box, window manager, Alt+F4
  // ProcessMessages is about to handle the pending events.
  std::function<void()> pumping;
  // Called every `idleInterval` ms while the window exists: a source of events that has no
  // descriptor and no message of its own (the simulated pad) is looked at.
  std::function<void()> idle;
  Milliseconds idleInterval = 20;
};

}  // namespace padwright
