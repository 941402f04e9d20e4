// Device-change events for the window's event loop.
//
// A source watches the front's notification registration and hands each pending event to the
// form's device-change handler. The registration can go away while the window runs (the front
// unregisters once the form has closed), so the source asks for it each time and stops watching
// once it is gone.
#pragma once

#include <QObject>
#include <functional>

#include "hid/DeviceServices.h"

class QSocketNotifier;

namespace padwright {

class DeviceEventSource : public QObject {
  Q_OBJECT
 public:
  using Registration = std::function<DeviceNotifications*()>;
  using Deliver = std::function<void(const DeviceEvent&)>;

  DeviceEventSource(Registration registration, Deliver deliver);
  ~DeviceEventSource() override;
  DeviceEventSource(const DeviceEventSource&) = delete;
  DeviceEventSource& operator=(const DeviceEventSource&) = delete;

  // Delivers what is pending now and follows the registration: called after every event the
  // window handled and whenever it pumps messages.
  virtual void Sync() = 0;

 protected:
  // Takes the pending events and delivers them in order; a call from inside a delivery does
  // nothing (the events wait for the outer one). Returns how many were delivered.
  std::size_t DeliverPending();
  DeviceNotifications* registration() const { return registration_(); }

 private:
  Registration registration_;
  Deliver deliver_;
  bool delivering_ = false;
};

// A registration with a file descriptor (the udev monitor): a socket notifier on it.
class FdDeviceEventSource final : public DeviceEventSource {
  Q_OBJECT
 public:
  FdDeviceEventSource(Registration registration, Deliver deliver);
  ~FdDeviceEventSource() override;

  void Sync() override;
  // The descriptor watched now, -1 when none.
  int watchedFd() const;

 private:
  void Follow();

  DeviceNotifications* watched_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;  // a child of this object
};

}  // namespace padwright
