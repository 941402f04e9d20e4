// Device-change events of the simulated pad. Its registrations have no descriptor: in real time
// a timer wakes at the pad's next scheduled action (a plug, an unplug, a reply), lets the pad's
// clock run it and delivers what it notified. On the virtual clock time moves only when the
// driver moves it, so events are delivered whenever the window syncs (after each event it
// handled and whenever it pumps messages).
#pragma once

#include <QTimer>

#include "app/qt/DeviceEventSource.h"
#include "sim/SimulatedBus.h"

namespace padwright {

class SimulatedDeviceEvents final : public DeviceEventSource {
  Q_OBJECT
 public:
  SimulatedDeviceEvents(sim::SimulatedBus& pad, Registration registration, Deliver deliver);

  void Sync() override;
  // The timer that waits for the pad's next action (real time only).
  const QTimer& wakeTimer() const { return wake_; }

 private:
  sim::SimulatedBus& pad_;
  QTimer wake_;
};

}  // namespace padwright
