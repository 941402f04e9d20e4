#include "app/qt/QtWizard.h"

#include <utility>

namespace padwright {

QtWizard::QtWizard(DeviceServices& services, const EditionProfile& edition, UsbIdentity gamepad,
                   const SourceFactory& makeSource)
    : window_(edition.caption),
      run_(services, edition, gamepad),
      notifications_(services.RegisterForNotifications()),
      form_(window_, run_) {
  DeviceEventSource::Registration registration = [this] { return notifications_.get(); };
  DeviceEventSource::Deliver deliver = [this](const DeviceEvent& event) {
    form_.OnDeviceChange(event);
  };
  if (makeSource) {
    source_ = makeSource(std::move(registration), std::move(deliver));
  } else {
    source_ = std::make_unique<FdDeviceEventSource>(std::move(registration), std::move(deliver));
  }

  window_.SetEvents({
      .timer =
          [this](TimerId timer) {
            form_.OnTimer(timer);
            Sync();
          },
      .click =
          [this](int x, int y) {
            form_.OnClickAt(x, y);
            Sync();
          },
      .buttonPressed =
          [this](ControlId button) {
            form_.OnButtonPressed(button);
            Sync();
          },
      .closeRequest =
          [this] {
            form_.OnCloseRequest();
            Sync();
          },
      .pumping = [this] { Sync(); },
  });
}

QtWizard::~QtWizard() {
  window_.SetEvents({});
}

void QtWizard::Sync() {
  if (form_.closed()) notifications_.reset();
  if (source_) source_->Sync();
}

}  // namespace padwright
