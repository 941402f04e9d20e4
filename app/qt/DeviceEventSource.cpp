#include "app/qt/DeviceEventSource.h"

#include <QSocketNotifier>
#include <utility>
#include <vector>

namespace padwright {

DeviceEventSource::DeviceEventSource(Registration registration, Deliver deliver)
    : registration_(std::move(registration)), deliver_(std::move(deliver)) {}

DeviceEventSource::~DeviceEventSource() = default;

std::size_t DeviceEventSource::DeliverPending() {
  if (delivering_) return 0;
  DeviceNotifications* n = registration_();
  if (n == nullptr) return 0;
  delivering_ = true;
  std::vector<DeviceEvent> events = n->TakePending();
  for (const DeviceEvent& event : events) deliver_(event);
  delivering_ = false;
  return events.size();
}

// ---- FdDeviceEventSource --------------------------------------------------------------------

FdDeviceEventSource::FdDeviceEventSource(Registration registration, Deliver deliver)
    : DeviceEventSource(std::move(registration), std::move(deliver)) {
  Follow();
}

FdDeviceEventSource::~FdDeviceEventSource() = default;

void FdDeviceEventSource::Sync() {
  Follow();
}

int FdDeviceEventSource::watchedFd() const {
  return notifier_ != nullptr ? static_cast<int>(notifier_->socket()) : -1;
}

void FdDeviceEventSource::Follow() {
  DeviceNotifications* now = registration();
  if (now == watched_) return;
  // The old registration's descriptor may already be closed: stop watching it at once. The
  // notifier itself goes later, as this can run inside its own signal.
  if (notifier_ != nullptr) {
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  watched_ = now;
  if (now == nullptr || now->PollFd() < 0) return;
  // A child of the source: the source's end takes it along.
  QSocketNotifier* notifier = new QSocketNotifier(now->PollFd(), QSocketNotifier::Read, this);
  notifier_ = notifier;
  connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
    // Not watched while its events are handled, so that a handler that pumps messages does not
    // find the same descriptor readable again and again.
    notifier->setEnabled(false);
    DeliverPending();
    if (notifier_ == notifier) notifier->setEnabled(true);
    Follow();
  });
}

}  // namespace padwright
