#include "app/web/WebWizard.h"

#include <utility>

#include "app/web/PageText.h"
#include "app/web/WebPage.h"

namespace padwright::web {

WebWizard::WebWizard(const text::Language& say, DeviceServices& services,
                     const EditionProfile& edition, UsbIdentity gamepad, Devices devices,
                     std::string title, std::string barText,
                     std::function<std::optional<Milliseconds>()> nextLook)
    : say_(say),
      devices_(devices),
      barText_(std::move(barText)),
      window_(say, title, say(devices == Devices::Simulated ? kDemoPageTitle : kPageTitle),
              ChooserFilters{{LoaderVid, LoaderPid}, gamepad}),
      run_(services, edition, gamepad),
      notifications_(services.RegisterForNotifications()),
      form_(window_, run_, say) {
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
  // The result shows before its pause: the bar says what to do next from then on.
  window_.SetPauseStart([this] { UpdateBar(); });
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
  if (arrived && asking_ && run_.PadBack()) CloseQuestion();
  Review();
}

void WebWizard::Review() {
  ReviewQuestion();
  OfferAnotherUpdate();
  UpdateBar();
}

void WebWizard::ReviewQuestion() {
  if (devices_ != Devices::Browser || form_.closed()) return;
  if (!form_.ResultPending()) {
    // Judged (or a new run began): whatever was asked is over.
    resultReviewed_ = false;
    if (asking_) CloseQuestion();
    return;
  }
  if (resultReviewed_ || form_.running()) return;
  resultReviewed_ = true;
  if (!run_.outcome().programmed || run_.PadBack()) return;
  asking_ = true;
  notChosen_ = false;
}

void WebWizard::OfferAnotherUpdate() {
  if (form_.closed() || form_.running() || form_.ResultPending() || form_.pausing()) return;
  if (!form_.IsVisible(ControlId::BitBtn1)) return;
  if (!form_.IsVisible(ControlId::BitBtn2) && !form_.IsVisible(ControlId::BitBtn3)) return;
  form_.OfferAnotherUpdate();
}

WebWizard::BarLine WebWizard::LineNow() const {
  if (devices_ != Devices::Browser) return BarLine::Note;
  if (asking_) return notChosen_ ? BarLine::NotChecked : BarLine::Question;
  if (form_.running() || form_.ResultPending()) return BarLine::Writing;
  if (form_.IsVisible(ControlId::BitBtn2)) return BarLine::Success;
  if (form_.IsVisible(ControlId::BitBtn3)) {
    return form_.retryHelps() ? BarLine::Retry : BarLine::Final;
  }
  if (form_.IsVisible(ControlId::BitBtn1)) return BarLine::Ready;
  return BarLine::Note;
}

void WebWizard::UpdateBar() {
  // Once closed, the page says so itself.
  if (form_.closed() || window_.closed()) return;
  const BarLine line = LineNow();
  // Looked at after every packet of a run: nothing to do unless the line changes.
  if (line == barShown_ && !noteChanged_) return;
  barShown_ = line;
  noteChanged_ = false;
  switch (line) {
    case BarLine::Question:
      SetBar({.text = BarText(say_, kPadQuestionText), .findPad = true});
      break;
    case BarLine::NotChecked:
      SetBar({.text = BarText(say_, kPadNotCheckedText), .findPad = true});
      break;
    case BarLine::Writing:
      SetBar({.text = BarText(say_, kWritingText)});
      break;
    case BarLine::Success:
      SetBar({.text = BarText(say_, kSuccessText)});
      break;
    case BarLine::Retry:
      SetBar({.text = BarText(say_, kRetryText), .connect = true});
      break;
    case BarLine::Final:
      SetBar({.text = BarText(say_, kFinalText)});
      break;
    case BarLine::Ready:
      SetBar({.text = BarText(say_, kReadyText)});
      break;
    case BarLine::Note: {
      // On the browser's devices: how to let the page see the pad, and the way to the demo for
      // one who has no pad at hand.
      const bool browser = devices_ == Devices::Browser;
      SetBar({.text = note_, .connect = browser, .demo = browser});
      break;
    }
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
    CloseQuestion();
    return;
  }
  if (picked > 0) {
    // What was picked arrives as a device event: Sync looks at it.
    Sync();
    if (!asking_) return;
    if (run_.PadBack()) {
      CloseQuestion();
      return;
    }
  }
  // The chooser closed without the pad: the page could not look. The question stays, saying so,
  // and the judgement goes on waiting for its answer.
  notChosen_ = true;
  UpdateBar();
}

void WebWizard::CloseQuestion() {
  asking_ = false;
  notChosen_ = false;
  UpdateBar();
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
