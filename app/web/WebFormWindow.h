// The window in the browser: the design's controls as elements of the page's stage (page.js),
// the 640 x 480 window scaled to fit the viewport, the same pictures (the files made for the
// scale the stage is drawn at), texts, accessible names and keyboard use as the other windows.
//
// The window's message loop (Exec) blocks in the page's one wait (BrowserClock.h) until input
// comes, a device comes or goes, a timer falls due or the device source asks to be looked at:
// the program is one thread of JavaScript's, and every wait under ASYNCIFY lets the page paint
// and take input. Input is queued by the page and handled when the program looks: in the loop,
// and whenever the wizard pumps.
//
// The window holds no wizard logic: its timers, clicks and keys go to the events it is given.
// A press of a button, however the browser made it (mouse, touch, Enter or Space on the default
// button, which has the focus, an assistive technology, element.click()), is handed on as a click
// at the middle of the button's place in the window, so the wizard decides what it reaches. The
// result's pause shows on the buttons, which take no press meanwhile.
// Leaving the page (closing the tab, reloading) while the pad is being written makes the browser
// ask first (beforeunload); the page cannot ask in words of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "editions/EditionProfile.h"
#include "text/Language.h"

namespace padwright::web {

// The devices the page's chooser offers: the loader (Connect) and the pad after its restart
// (Find pad).
struct ChooserFilters {
  UsbIdentity loader;
  UsbIdentity pad;
};

class WebFormWindow final : public FormWindow {
 public:
  // Builds the stage in the language `say`, with `title` as the window's caption and `pageTitle`
  // as the page's, its pictures from `pictureFolder` (beside the page): those of `say`'s set,
  // named in `say`.
  WebFormWindow(const text::Language& say, std::string_view title, std::string_view pageTitle,
                const ChooserFilters& filters, std::string_view pictureFolder = "pictures");
  ~WebFormWindow() override = default;
  WebFormWindow(const WebFormWindow&) = delete;
  WebFormWindow& operator=(const WebFormWindow&) = delete;

  void SetEvents(FormEvents events) { events_ = std::move(events); }
  // What the person answered in the chooser that Find pad opened: how many devices were picked.
  void SetPadAnswer(std::function<void(int picked)> answered) { padAnswer_ = std::move(answered); }
  // Called as the result's pause begins (the result is on the screen).
  void SetPauseStart(std::function<void()> started) { pauseStart_ = std::move(started); }
  // When a source of device events without a signal of its own (the simulated pad) wants to be
  // looked at next, from now; the loop wakes then and calls the events' `pumping`.
  void SetNextLook(std::function<std::optional<Milliseconds>()> nextLook) {
    nextLook_ = std::move(nextLook);
  }

  // The message loop: handles what comes until the window closes.
  void Exec();

  // ---- the window port ----------------------------------------------------------------------
  void SetControlVisible(ControlId id, bool visible) override;
  void SetProgressPosition(int position) override;
  void LimitProgressShown(int position) override;
  void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override;
  void ProcessMessages() override;
  // The page paints whenever the program waits, which it does at its next transfer or in the
  // loop: nothing is left to do here.
  void RepaintNow() override {}
  // Waits on the page's clock: the page keeps painting, the buttons show that they wait, input is
  // dropped, device events stay queued, and a timer tick that fell due meanwhile comes once
  // afterwards.
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;
  void SetDefaultButton(std::optional<ControlId> button) override;
  HostSystem hostSystem() const override { return host_; }
  void SetFailureText(std::string_view text) override;
  void SetHintText(std::string_view text) override;
  // Names the rules file in the page's folder and the commands that install it, not the
  // page's own number for the device.
  std::optional<std::string> NoAccessText(const InaccessibleDevice& loader) const override;
  // The browser's own question box, "Cancel" the default.
  bool ConfirmCloseDuringUpdate(std::string_view question) override;
  // A transfer's wait lets the page paint by itself; input waits in the page's queue.
  void KeepPainted() override {}

  bool closed() const { return closed_; }
  // The picture files drawn now: index into kPictureScales.
  std::size_t pictureScale() const { return pictureScale_; }

 private:
  struct Timer {
    Milliseconds interval = 0;
    bool enabled = false;
    std::uint32_t dueMs = 0;
  };

  // Hands on the page's queued input; with `drop`, input is thrown away (the result pause).
  void TakeInput(bool drop);
  // Hands on the ticks that have fallen due, one per timer.
  void TickTimers();
  // Milliseconds until the next tick, if a timer runs.
  std::optional<Milliseconds> UntilNextTick() const;
  void UseScale(double scale);
  void ShowProgress();
  // Leaving the page asks first while the pad is being written (the events' writingPad); looked
  // at after every event the window hands on.
  void UpdateBusy();

  const text::Language say_;
  FormEvents events_;
  std::function<void(int)> padAnswer_;
  std::function<void()> pauseStart_;
  std::function<std::optional<Milliseconds>()> nextLook_;
  std::array<Timer, 2> timers_{};
  int progress_ = 0;
  int shownLimit_ = kProgressMaximum;
  HostSystem host_;
  std::size_t pictureScale_ = 0;
  bool closed_ = false;
  bool busyShown_ = false;
};

}  // namespace padwright::web
