#include "app/web/WebWizard.h"

#include <utility>

#include "app/web/PageText.h"
#include "app/web/WebPage.h"

namespace padwright::web {

WebWizard::WebWizard(DeviceServices& services, const EditionProfile& edition, UsbIdentity gamepad,
                     Devices devices, std::string title, std::string barText,
                     std::function<std::optional<Milliseconds>()> nextLook)
    : devices_(devices),
      barText_(std::move(barText)),
      window_(title, ChooserFilters{{LoaderVid, LoaderPid}, gamepad}),
      run_(services, edition, gamepad),
      notifications_(services.RegisterForNotifications()),
      form_(window_, run_) {
  ShowBar(barText_);
  FormEvents events = WizardEvents(form_);
  events.timer = [this](TimerId timer) { OnTimer(timer); };
  const auto handOn = [this](auto handler) {
    return [this, handler](auto... values) {
      handler(values...);
      Review();
    };
  };
  events.click = handOn(events.click);
  events.buttonPressed = handOn(events.buttonPressed);
  events.pumping = [this] { Sync(); };
  window_.SetEvents(std::move(events));
  window_.SetPadAnswer([this](int picked) { OnPadAnswer(picked); });
  window_.SetNextLook(std::move(nextLook));
}

WebWizard::~WebWizard() {
  window_.SetEvents({});
}

void WebWizard::Exec() {
  window_.Exec();
  notifications_.reset();
}

void WebWizard::Sync() {
  if (!notifications_) return;
  bool arrived = false;
  for (const DeviceEvent& event : notifications_->TakePending()) {
    arrived = arrived || event.change == DeviceChange::Arrived;
    form_.OnDeviceChange(event);
    if (form_.closed()) return;
  }
  if (arrived && asking_ && run_.GamepadPresent()) CloseQuestion(barText_);
  Review();
}

void WebWizard::Review() {
  ReviewQuestion();
  UpdateBar();
}

void WebWizard::ReviewQuestion() {
  if (devices_ != Devices::Browser || form_.closed()) return;
  if (!form_.ResultPending()) {
    // Judged (or a new run began): whatever was asked is over.
    resultReviewed_ = false;
    if (asking_) CloseQuestion(barText_);
    return;
  }
  if (resultReviewed_ || form_.running()) return;
  resultReviewed_ = true;
  if (!run_.outcome().programmed || run_.GamepadPresent()) return;
  asking_ = true;
}

void WebWizard::UpdateBar() {
  BarLine line = BarLine::Note;
  if (asking_) {
    line = BarLine::Question;
  } else if (devices_ == Devices::Browser && !form_.closed() && !form_.running() &&
             form_.IsVisible(ControlId::BitBtn1)) {
    line = BarLine::Ready;
  }
  // Looked at after every packet of a run: nothing to do unless the line changes.
  if (line == barShown_ && !noteChanged_) return;
  barShown_ = line;
  noteChanged_ = false;
  switch (line) {
    case BarLine::Question:
      SetBar(kPadQuestionText, false, true);
      break;
    case BarLine::Ready:
      // Whatever was said before is over once a loader is there to update.
      note_ = barText_;
      SetBar(kReadyText, false, false);
      break;
    case BarLine::Note:
      SetBar(note_, devices_ == Devices::Browser, false);
      break;
  }
}

void WebWizard::OnTimer(TimerId timer) {
  if (timer == TimerId::Timer3 && asking_) {
    judgementHeld_ = true;
    return;
  }
  form_.OnTimer(timer);
  Review();
}

void WebWizard::OnPadAnswer(int picked) {
  if (!asking_) return;
  if (picked < 0) {
    // The person says the pad has not come back: the judgement need not wait for it.
    CloseQuestion(barText_);
    return;
  }
  if (picked > 0) {
    // What was picked arrives as a device event: Sync looks at it.
    Sync();
    if (!asking_) return;
    if (run_.GamepadPresent()) {
      CloseQuestion(barText_);
      return;
    }
  }
  // The chooser closed without the pad. Before the judgement is due the question stays; once it
  // is due, the judgement goes on without the pad.
  if (judgementHeld_) CloseQuestion(std::string(kPadNotChosenText));
}

void WebWizard::CloseQuestion(const std::string& barText) {
  asking_ = false;
  ShowBar(barText);
  if (std::exchange(judgementHeld_, false)) {
    form_.OnTimer(TimerId::Timer3);
    Review();
  }
}

void WebWizard::ShowBar(const std::string& text) {
  note_ = text;
  noteChanged_ = true;
  UpdateBar();
}

}  // namespace padwright::web
