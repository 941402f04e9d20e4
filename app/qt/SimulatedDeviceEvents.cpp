#include "app/qt/SimulatedDeviceEvents.h"

#include <utility>

namespace padwright {

namespace {

// Deliveries in one Sync: enough for any burst of plugging, and a bound should a handler keep
// causing new events.
constexpr int kMaxRounds = 16;

}  // namespace

SimulatedDeviceEvents::SimulatedDeviceEvents(sim::SimulatedBus& pad, Registration registration,
                                             Deliver deliver)
    : DeviceEventSource(std::move(registration), std::move(deliver)), pad_(pad) {
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, &SimulatedDeviceEvents::Sync);
  Sync();
}

void SimulatedDeviceEvents::Sync() {
  if (registration() == nullptr) {
    wake_.stop();
    return;
  }
  // Looking at the clock runs the actions that have fallen due (real time); their
  // notifications, and those of anything a handler did, are delivered in order.
  Milliseconds now = pad_.Now();
  for (int round = 0; round < kMaxRounds && DeliverPending() > 0; ++round) now = pad_.Now();

  if (pad_.mode() != sim::ClockMode::RealTime || registration() == nullptr) {
    wake_.stop();
    return;
  }
  if (const std::optional<Milliseconds> next = pad_.NextActionTime()) {
    // At least a millisecond: the pad's clock counts whole ones.
    const Milliseconds wait = *next > now ? *next - now : 1;
    wake_.start(static_cast<int>(wait));
  } else {
    wake_.stop();
  }
}

}  // namespace padwright
