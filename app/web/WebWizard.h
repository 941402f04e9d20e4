// The web front: the window, the run and TForm1 joined up as in every front, and what only a
// browser needs around them.
//
// The browser lets the page use only the devices the person picked. The bar above the window says
// what is true at each moment and offers what can be done then: how to start the pad in update
// mode and Connect (the browser's chooser for the loader) while there is no loader; that Update is
// next while the page sees one; to leave the cable alone while a run and its judgement go on; and
// on the result, what to do next (plugging the pad in again after a failure that another try can
// mend, when Update is offered once more without a reload). After the update the pad restarts as
// a gamepad, a device the page has not been given: once a run has written and verified the image,
// and as long as the page does not see the pad back (one that arrived after the firmware was
// started), the bar asks the person to choose it (Find pad), and says why; "It did not come back"
// answers that there is nothing to choose, and a chooser closed without the pad says the page
// could not check it and asks again. The judgement stays the wizard's (Timer3, at the run's first
// look, then the pad's deadline), except that a tick falling due while the page waits for that
// answer is held until the person has answered. So no verdict rests on a pad the page was not
// allowed to see, and success still needs the checksum, the written loader gone and the pad back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "app/web/WebFormWindow.h"
#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "isp/UpdateRun.h"
#include "text/Language.h"

namespace padwright::web {

class WebWizard {
 public:
  enum class Devices {
    Browser,    // WebHID: the person gives the page its devices
    Simulated,  // the demo: the page sees every device of the simulated pad
  };

  // The window on `services`, in the language `say`. `barText` is the bar's line while no question
  // is open (and, on the browser's devices, no loader waits for Update); `nextLook` tells when a
  // source without a signal of its own (the simulated pad) changes next.
  WebWizard(const text::Language& say, DeviceServices& services, const EditionProfile& edition,
            UsbIdentity gamepad, Devices devices, std::string title, std::string barText,
            std::function<std::optional<Milliseconds>()> nextLook = {});
  ~WebWizard();
  WebWizard(const WebWizard&) = delete;
  WebWizard& operator=(const WebWizard&) = delete;

  // Runs the page until the window closes.
  void Exec();

  WebFormWindow& window() { return window_; }
  TForm1& form() { return form_; }

 private:
  // Device events that came meanwhile go to the form; a pad that has come back answers the
  // question about it.
  void Sync();
  // After each event: a run that has just written and verified the image opens the question
  // while the page does not see the pad; a judgement closes it. A result with a loader there
  // again offers another update. Then the bar follows.
  void Review();
  void ReviewQuestion();
  void OfferAnotherUpdate();
  // What the bar says, for what shows now.
  enum class BarLine {
    Note,        // no loader to update: the line given (on the browser's devices, how to connect)
    Ready,       // the loader waits for Update
    Writing,     // a run or its judgement: leave the cable alone
    Question,    // the pad after its restart: Find pad
    NotChecked,  // the chooser closed without the pad: Find pad again
    Success,
    Retry,  // a failure that another try can mend: plug in again, Connect
    Final,  // a failure that another try cannot mend: Done
  };
  BarLine LineNow() const;
  void UpdateBar();
  void OnTimer(TimerId timer);
  void OnPadAnswer(int picked);
  // Ends the question; a judgement held for it comes now.
  void CloseQuestion();
  void ShowBar(const std::string& text);

  const text::Language say_;
  const Devices devices_;
  const std::string barText_;
  // The bar's line while no loader waits and no run or result shows.
  std::string note_;
  bool noteChanged_ = false;
  std::optional<BarLine> barShown_;  // none before the first
  WebFormWindow window_;
  UpdateRun run_;
  std::unique_ptr<DeviceNotifications> notifications_;
  TForm1 form_;
  // The pad question: open, a judgement waiting for it, and whether the pending result has been
  // looked at.
  bool asking_ = false;
  bool notChosen_ = false;  // the chooser closed without the pad while asking
  bool judgementHeld_ = false;
  bool resultReviewed_ = false;
};

}  // namespace padwright::web
