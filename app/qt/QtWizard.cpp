#include "app/qt/QtWizard.h"

#include <utility>

namespace padwright {

QtWizard::QtWizard(DeviceServices& services, const EditionProfile& edition, UsbIdentity gamepad,
                   const text::Language& language, const SourceFactory& makeSource)
    : window_(edition.caption, language),
      run_(services, edition, gamepad),
      notifications_(services.RegisterForNotifications()),
      form_(window_, run_, language) {
  // The wizard's own wiring, each event followed by what the front does after every event.
  FormEvents events = WizardEvents(form_);
  const auto thenSync = [this](auto& handler) {
    if (!handler) return;
    handler = [this, inner = std::move(handler)](auto... arguments) {
      inner(arguments...);
      Sync();
    };
  };
  thenSync(events.timer);
  thenSync(events.click);
  thenSync(events.buttonPressed);
  thenSync(events.closeRequest);
  events.pumping = [this] { Sync(); };

  DeviceEventSource::Registration registration = [this] { return notifications_.get(); };
  // Device events reach the form as they are; the source follows the registration itself.
  DeviceEventSource::Deliver deliver = events.deviceChange;
  if (makeSource) {
    source_ = makeSource(std::move(registration), std::move(deliver));
  } else {
    source_ = std::make_unique<FdDeviceEventSource>(std::move(registration), std::move(deliver));
  }
  window_.SetEvents(std::move(events));
}

QtWizard::~QtWizard() {
  window_.SetEvents({});
}

void QtWizard::Sync() {
  if (form_.closed()) notifications_.reset();
  if (source_) source_->Sync();
}

}  // namespace padwright
