/*
 * Runs the form's window from a single loop: Exec alternates between ProcessMessages, which hands
 * device events, queued input and due ticks to the callbacks, and a wait no longer than the next
 * tick or look allows. The design goes to the page once, as JSON, in the constructor; later calls
 * name a control by its design index. Callbacks that were not set are skipped, so they have to be
 * set before Exec for clicks and ticks to have an effect. Once closed_ is set, the loop ends and
 * neither input nor ticks are handed on.
 */
#include "app/web/WebFormWindow.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/PictureLanguage.h"
#include "app/PictureText.h"
#include "app/Unit1.h"
#include "app/WindowPolicy.h"
#include "app/web/JsonText.h"
#include "app/web/PageText.h"
#include "app/web/WebPage.h"
#include "hid/webhid/BrowserClock.h"

namespace {

using padwright::web::JsonString;

// What page.js queues, as its kinds count them.
constexpr int kClick = 0;
constexpr int kResize = 2;
constexpr int kPadAnswer = 3;

// clang-format off
EM_JS(void, pw_page_build, (const char* design), {
  PadwrightPage.build(JSON.parse(UTF8ToString(design)));
});

EM_JS(double, pw_page_scale, (), {
  return PadwrightPage.scale();
});

EM_JS(void, pw_page_pictures, (const char* suffix), {
  PadwrightPage.setPictures(UTF8ToString(suffix));
});

EM_JS(void, pw_page_show, (int index, int visible), {
  PadwrightPage.show(index, visible !== 0);
});

EM_JS(void, pw_page_progress, (int position), {
  PadwrightPage.setProgress(position);
});

EM_JS(void, pw_page_default_button, (int index), {
  PadwrightPage.setDefaultButton(index);
});

EM_JS(void, pw_page_text, (const char* id, const char* text), {
  PadwrightPage.setText(UTF8ToString(id), UTF8ToString(text));
});

EM_JS(void, pw_page_busy, (int busy), {
  PadwrightPage.busy = busy !== 0;
});

EM_JS(void, pw_page_pausing, (int ms), {
  PadwrightPage.setPausing(ms);
});

// window.confirm holds up the browser's JavaScript thread until it is answered, so no input is
// taken and no tick is handed on meanwhile.
EM_JS(int, pw_page_confirm, (const char* question), {
  return window.confirm(UTF8ToString(question)) ? 1 : 0;
});

// The oldest queued item of input into `out` (four numbers); 0 when there is none.
EM_JS(int, pw_page_take_input, (int* out), {
  const input = PadwrightPage.input;
  if (input.length === 0) return 0;
  for (let i = 0; i < 4; ++i) HEAP32[(out >> 2) + i] = input[i];
  input.splice(0, 4);
  return 1;
});
// clang-format on

std::string JsonRect(const padwright::Rect& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.width) + "," + std::to_string(r.height) + "]";
}

// A list with one filter, in the member names WebHID uses. The ids are written in decimal, since
// JSON has no hexadecimal numbers: 0x1234 becomes 4660.
std::string JsonFilter(const padwright::UsbIdentity& id) {
  return "[{\"vendorId\":" + std::to_string(id.vendorId) +
         ",\"productId\":" + std::to_string(id.productId) + "}]";
}

const char* KindName(padwright::ControlKind kind) {
  switch (kind) {
    case padwright::ControlKind::Picture:
      return "picture";
    case padwright::ControlKind::Strip:
      return "strip";
    case padwright::ControlKind::ProgressBar:
      return "progress";
    case padwright::ControlKind::Button:
      return "button";
    case padwright::ControlKind::TextBox:
      return "text";
  }
  // Reached only by a value outside the cases above, which then shows as text.
  return "text";
}

// The design indices of an animation's frames, from the form's picture numbering.
std::string MotionGroup(int base) {
  std::string group = "[";
  for (int frame = 0; frame < padwright::kAnimationFrames; ++frame) {
    const padwright::ControlDesign* picture =
        padwright::FindComponent("Image" + std::to_string(base + frame));
    // A frame number without a picture in the design is left out, and the group is just shorter.
    // The comma test compares with 1 because the string already holds the opening bracket.
    if (picture == nullptr) continue;
    if (group.size() > 1) group += ",";
    group += std::to_string(padwright::DesignIndex(picture->id));
  }
  return group + "]";
}

// The design as the page builds its stage from it.
std::string DesignJson(const padwright::text::Language& say, std::string_view title,
                       std::string_view pageTitle, const padwright::web::ChooserFilters& filters,
                       std::string_view pictureFolder) {
  using namespace padwright;
  std::string controls;
  for (const ControlDesign& c : FormDesign()) {
    if (!controls.empty()) controls += ",";
    controls += "{\"name\":" + JsonString(c.name) + ",\"kind\":\"" + KindName(c.kind) +
                "\",\"bounds\":" + JsonRect(c.bounds) +
                ",\"visible\":" + (c.visible ? "true" : "false") +
                ",\"caption\":" + JsonString(CaptionIn(c.id, say)) +
                ",\"text\":" + JsonString(PictureName(c.id, say)) + "}";
  }
  // The page gets two picture folders' worth of names: the prefix for the chosen language, and the
  // plain folder for the English set. The height of the pictures is taken from where Image20
  // begins.
  return "{\"title\":" + JsonString(title) + ",\"pageTitle\":" + JsonString(pageTitle) +
         ",\"width\":" + std::to_string(kClientWidth) +
         ",\"height\":" + std::to_string(kClientHeight) + ",\"controls\":[" + controls +
         "],\"progressIndex\":" + std::to_string(DesignIndex(ControlId::ProgressBar1)) +
         ",\"progressMaximum\":" + std::to_string(kProgressMaximum) + ",\"motionGroups\":[" +
         MotionGroup(kWaitingAnimationBase) + "," + MotionGroup(kUpdatingAnimationBase) +
         "],\"pictureHeight\":" + std::to_string(DesignOf(ControlId::Image20).bounds.top) +
         ",\"buttonFontHeight\":" + std::to_string(kButtonFontHeight) +
         ",\"progressLabel\":" + JsonString(say(web::kProgressLabel)) +
         ",\"pictures\":" + JsonString(std::string(pictureFolder) + "/" + PictureFileIn(say, "")) +
         ",\"englishPictures\":" + JsonString(std::string(pictureFolder) + "/") +
         ",\"loaderFilters\":" + JsonFilter(filters.loader) +
         ",\"padFilters\":" + JsonFilter(filters.pad) + "}";
}

// Compares times on a clock that wraps at 32 bits, by the sign of the difference. With due =
// 4294967290 and now = 5 the difference is 11, so it is due, though now is the smaller number;
// with now = 90 and due = 100 it is -10, so it is not. This holds only for times less than 2^31 ms
// (about 24 days) apart.
bool Due(std::uint32_t now, std::uint32_t due) {
  return static_cast<std::int32_t>(now - due) >= 0;
}

}  // namespace

namespace padwright::web {

WebFormWindow::WebFormWindow(const text::Language& say, std::string_view title,
                             std::string_view pageTitle, const ChooserFilters& filters,
                             std::string_view pictureFolder)
    : say_(say), host_(PageHost()) {
  pw_page_build(DesignJson(say, title, pageTitle, filters, pictureFolder).c_str());
  // One past the last index, so the first UseScale finds a difference and sends the pictures'
  // suffix.
  pictureScale_ = kPictureScales.size();  // none drawn yet
}

void WebFormWindow::Exec() {
  // The pictures are fetched from the first screen on, not for the design's first state (every
  // control shown) that the form builds it from.
  UseScale(pw_page_scale());
  while (!closed_) {
    ProcessMessages();
    // A handler may have closed the window just now; waiting then would keep the program from
    // ending.
    if (closed_) break;
    // The earlier of the two limits counts: a tick in 300 ms and a look in 50 ms give a wait of
    // 50. With neither, the wait is passed on empty.
    std::optional<Milliseconds> wait = UntilNextTick();
    if (nextLook_) {
      if (const std::optional<Milliseconds> look = nextLook_()) {
        wait = wait ? std::min(*wait, *look) : *look;
      }
    }
    WaitForPageEvent(wait);
  }
}

void WebFormWindow::SetControlVisible(ControlId id, bool visible) {
  pw_page_show(static_cast<int>(DesignIndex(id)), visible ? 1 : 0);
}

// Keeps the real position even when the limit hides part of it, so that a later, higher limit can
// show it.
void WebFormWindow::SetProgressPosition(int position) {
  progress_ = position;
  ShowProgress();
  UpdateBusy();
}

void WebFormWindow::LimitProgressShown(int position) {
  shownLimit_ = position;
  ShowProgress();
}

// With progress 7 and limit 5 the bar gets 5; raising the limit to 9 gives 7. The clamp keeps the
// result between 0 and the maximum whatever was set.
void WebFormWindow::ShowProgress() {
  pw_page_progress(std::clamp(std::min(progress_, shownLimit_), 0, kProgressMaximum));
}

void WebFormWindow::SetTimer(TimerId timer, Milliseconds interval, bool enabled) {
  Timer& t = timers_[TimerIndex(timer)];
  t.interval = interval;
  t.enabled = enabled;
  // Each call starts the interval afresh from now, also for a timer that was already running.
  t.dueMs = BrowserNowMs() + interval;
  UpdateBusy();
}

void WebFormWindow::ProcessMessages() {
  if (closed_) return;
  // Device events come first, so that clicks and ticks handled after them meet a form that knows
  // of them.
  if (events_.pumping) events_.pumping();
  TakeInput(false);
  TickTimers();
}

void WebFormWindow::ResultPause(Milliseconds ms) {
  const std::uint32_t end = BrowserNowMs() + ms;
  pw_page_pausing(static_cast<int>(ms));
  if (pauseStart_) pauseStart_();
  // Throws away the clicks queued before the pause, which were meant for the screen before the
  // result.
  TakeInput(true);
  for (std::uint32_t now = BrowserNowMs(); !Due(now, end); now = BrowserNowMs()) {
    // The wait can end early on a page event, so the rest is worked out anew: a pause of 3000 ms
    // woken after 1200 waits 1800 more. Ticks are not handed on here.
    WaitForPageEvent(end - now);
    TakeInput(true);
  }
  pw_page_pausing(0);
}

void WebFormWindow::CloseWindow() {
  if (closed_) return;
  // Set before the page is told, so the loops above stop at their next check. The busy mark is
  // cleared next, so that leaving the closed page does not ask.
  closed_ = true;
  for (Timer& t : timers_) t.enabled = false;
  pw_page_busy(0);
  ClosePage(say_(kClosedText));
}

void WebFormWindow::SetDefaultButton(std::optional<ControlId> button) {
  // -1 tells the page that there is no default button.
  pw_page_default_button(button ? static_cast<int>(DesignIndex(*button)) : -1);
}

void WebFormWindow::SetFailureText(std::string_view text) {
  // A string_view need not end in a zero byte, which UTF8ToString looks for; the temporary copy
  // adds it and lives until the call returns.
  pw_page_text("reason", std::string(text).c_str());
}

void WebFormWindow::SetHintText(std::string_view text) {
  pw_page_text("hint", std::string(text).c_str());
}

std::optional<std::string> WebFormWindow::NoAccessText(const InaccessibleDevice& loader) const {
  return NoAccessLine(say_, loader.error.text, host_);
}

bool WebFormWindow::ConfirmCloseDuringUpdate(std::string_view question) {
  return pw_page_confirm(std::string(question).c_str()) != 0;
}

// Dropping concerns clicks alone: a resize or an answer about the pad is handled during the pause
// too.
void WebFormWindow::TakeInput(bool drop) {
  // One item at a time: a handler may pump, and whatever it takes then comes after this one.
  std::array<int, 4> item{};
  while (!closed_ && pw_page_take_input(item.data()) != 0) {
    switch (item[0]) {
      case kClick:
        if (!drop && events_.click) events_.click(item[1], item[2]);
        break;
      case kResize:
        // The queue holds whole numbers, so the scale comes in thousandths: 1500 means 1.5.
        UseScale(item[1] / 1000.0);
        break;
      case kPadAnswer:
        if (padAnswer_) padAnswer_(item[1]);
        break;
      default:
        break;
    }
    UpdateBusy();
  }
}

void WebFormWindow::TickTimers() {
  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    Timer& t = timers_[TimerIndex(id)];
    // Read again for each timer, because the handler of the one before may have taken a while.
    const std::uint32_t now = BrowserNowMs();
    if (closed_ || !t.enabled || !Due(now, t.dueMs)) continue;
    // One tick, however many intervals have passed, as a blocked thread's timer delivers it.
    t.dueMs = now + t.interval;
    // The next due time is already set here, so a handler that calls SetTimer has the last word.
    if (events_.timer) events_.timer(id);
    UpdateBusy();
  }
}

std::optional<Milliseconds> WebFormWindow::UntilNextTick() const {
  std::optional<Milliseconds> next;
  const std::uint32_t now = BrowserNowMs();
  for (const Timer& t : timers_) {
    if (!t.enabled) continue;
    // An overdue timer gives 0; the unsigned subtraction would wrap round to a wait of weeks.
    const Milliseconds wait = Due(now, t.dueMs) ? 0 : t.dueMs - now;
    next = next ? std::min(*next, wait) : wait;
  }
  return next;
}

void WebFormWindow::UseScale(double scale) {
  const std::size_t index = PictureScaleIndex(scale);
  // Sizes that fall to the same picture set change nothing, so dragging the window's edge does not
  // send the suffix again and again.
  if (index == pictureScale_) return;
  pictureScale_ = index;
  pw_page_pictures(std::string(PictureScaleSuffix(index)).c_str());
}

void WebFormWindow::UpdateBusy() {
  // After closing, the callback is no longer asked and the answer is false. Only a change is
  // passed to the page.
  const bool busy = !closed_ && events_.writingPad && events_.writingPad();
  if (busy == busyShown_) return;
  busyShown_ = busy;
  pw_page_busy(busy ? 1 : 0);
}

}  // namespace padwright::web
