// The Qt front: the window, the engine and TForm1 joined up. The front registers for device
// notifications before the form looks for the loader, and its event source hands them to the
// form; the registration goes once the form has closed. Every event of the window (a timer tick,
// a click at a point, a key press of a button, a close request, a device change) goes to TForm1 as
// it is; the front decides nothing itself.
#pragma once

#include <functional>
#include <memory>

#include "app/Unit1.h"
#include "app/qt/DeviceEventSource.h"
#include "app/qt/QtFormWindow.h"
#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "isp/UpdateRun.h"

namespace padwright {

class QtWizard {
 public:
  using SourceFactory = std::function<std::unique_ptr<DeviceEventSource>(
      DeviceEventSource::Registration, DeviceEventSource::Deliver)>;

  // The window on `services`. Device events come from `makeSource`; by default from a socket
  // notifier on the registration's descriptor.
  // The window and the wizard speak `language`.
  QtWizard(DeviceServices& services, const EditionProfile& edition, UsbIdentity gamepad,
           const text::Language& language = {}, const SourceFactory& makeSource = {});
  ~QtWizard();
  QtWizard(const QtWizard&) = delete;
  QtWizard& operator=(const QtWizard&) = delete;

  QtFormWindow& window() { return window_; }
  TForm1& form() { return form_; }
  UpdateRun& run() { return run_; }
  DeviceEventSource& events() { return *source_; }
  // The device-notification registration; nullptr once the form has closed.
  const DeviceNotifications* notifications() const { return notifications_.get(); }

 private:
  // After each event: deliver device events that came meanwhile, unregister once the form has
  // closed, follow the registration.
  void Sync();

  QtFormWindow window_;
  UpdateRun run_;
  std::unique_ptr<DeviceNotifications> notifications_;
  TForm1 form_;
  std::unique_ptr<DeviceEventSource> source_;
};

}  // namespace padwright
