/*
 * Turns questions about the page into JavaScript, run in the browser, and its answers into plain
 * C++ values. View takes a snapshot that PageView's methods then search or print without asking
 * the browser again, while the Wait functions hand the browser a condition to wait for. Controls
 * are found by the name in their design, which the page uses as the element's id.
 */
#include "tests/web/PageDriver.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace padwright::web::testing {

namespace {

// The name goes between single quotes unescaped, so it must contain none. The expression yields
// null when the page has no such element.
std::string Element(ControlId id) {
  return "document.getElementById('" + std::string(DesignOf(id).name) + "')";
}

}  // namespace

bool PageView::Shows(ControlId id) const {
  return std::find(shown.begin(), shown.end(), DesignOf(id).name) != shown.end();
}

std::string PageView::Describe() const {
  std::string text = "shown:";
  for (const std::string& s : shown) text += " " + s;
  text += "; progress " + std::to_string(progress) + "; bar \"" + bar + "\"";
  if (!hint.empty()) text += "; hint \"" + hint + "\"";
  if (!reason.empty()) text += "; reason \"" + reason + "\"";
  if (connect) text += "; [Connect]";
  if (findPad) text += "; [Find pad]";
  if (demo) text += "; [demo]";
  if (closed) text += "; closed";
  if (refused) text += "; refused";
  return text;
}

std::string PageFolder() {
  return PADWRIGHT_WEB_FOLDER;
}

// The query is appended as it stands, so it brings its own question mark. The folder must be an
// absolute path for the address to be valid.
std::string PageUrl(const std::string& query) {
  return "file://" + PageFolder() + "/index.html" + query;
}

std::string BrowserLogTail(const Browser& browser, std::size_t lines) {
  std::vector<std::string> kept;
  std::istringstream log(browser.BrowserLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("dbus") == std::string::npos) kept.push_back(line);
  }
  std::string tail;
  // The comparison keeps the unsigned subtraction from wrapping: 100 kept lines with a limit of 40
  // start at index 60, while 10 kept lines start at 0.
  for (std::size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i) {
    tail += kept[i] + "\n";
  }
  return tail;
}

// One script gathers everything, so the fields belong to the same moment. A missing progress bar
// reads as 0 and a missing or hidden hint or reason as empty, but the other elements looked up by
// id must exist or the script throws.
PageView View(Browser& browser) {
  const padwright::testing::Json view = browser.Evaluate(R"((() => {
    const byId = (id) => document.getElementById(id);
    const text = (id) => (byId(id) && !byId(id).hidden ? byId(id).textContent : '');
    const bar = byId('ProgressBar1');
    return {
      shown: [...document.querySelectorAll('#stage > .control')].filter((e) => !e.hidden)
                 .map((e) => e.id),
      progress: bar ? Number(bar.getAttribute('aria-valuenow') || 0) : 0,
      bar: byId('bar-text').textContent,
      hint: text('hint'),
      reason: text('reason'),
      connect: !byId('connect').hidden,
      findPad: !byId('find-pad').hidden,
      demo: !byId('demo-link').hidden,
      closed: document.body.classList.contains('closed'),
      refused: document.body.classList.contains('refused'),
    };
  })())");
  PageView v;
  v.shown = view["shown"].get<std::vector<std::string>>();
  v.progress = view["progress"].get<int>();
  v.bar = view["bar"].get<std::string>();
  v.hint = view["hint"].get<std::string>();
  v.reason = view["reason"].get<std::string>();
  v.connect = view["connect"].get<bool>();
  v.findPad = view["findPad"].get<bool>();
  v.demo = view["demo"].get<bool>();
  v.closed = view["closed"].get<bool>();
  v.refused = view["refused"].get<bool>();
  return v;
}

// The page draws the waiting screen's first picture before the program runs: what shows counts
// once the program has built the stage.
const std::string kRunning = "document.body.classList.contains('running') && ";

// The existence test comes before .hidden, because reading a property of null would throw while
// the control is not there yet.
bool WaitShows(Browser& browser, ControlId id, milliseconds timeout) {
  return browser.WaitFor(kRunning + "!!" + Element(id) + " && !" + Element(id) + ".hidden",
                         timeout);
}

// A control that does not exist is not counted as hidden; the wait then runs to its timeout.
bool WaitHides(Browser& browser, ControlId id, milliseconds timeout) {
  return browser.WaitFor(kRunning + "!!" + Element(id) + " && " + Element(id) + ".hidden", timeout);
}

// The text must match exactly. Dumping it as JSON gives a quoted, escaped JavaScript string, so
// quotes in it do no harm. The running class is not required here.
bool WaitBar(Browser& browser, const std::string& text, milliseconds timeout) {
  return browser.WaitFor("document.getElementById('bar-text').textContent === " +
                             padwright::testing::Json(text).dump(),
                         timeout);
}

// Computed font sizes are in CSS pixels, so 16 at a pixel ratio of 2 gives 32. The element must
// exist, while one without a box comes back with drawn false.
TextSize SizeOfText(Browser& browser, const std::string& id) {
  const padwright::testing::Json size = browser.Evaluate(
      "(() => { const e = document.getElementById('" + id +
      "'); const r = e.getBoundingClientRect();"
      " return [parseFloat(getComputedStyle(e).fontSize) * devicePixelRatio, r.left, r.right,"
      " r.width > 0 && r.height > 0]; })()");
  return {size[0].get<double>(), size[1].get<double>(), size[2].get<double>(), size[3].get<bool>()};
}

// A 1024 x 768 window at factor 4 becomes a viewport of 256 x 192. Fractions are cut off: 1024 at
// factor 3 gives 341, so a caller waiting for innerWidth must truncate likewise.
void Zoom(Browser& browser, double factor, int width, int height) {
  browser.Send("Emulation.setDeviceMetricsOverride", {{"width", static_cast<int>(width / factor)},
                                                      {"height", static_cast<int>(height / factor)},
                                                      {"deviceScaleFactor", factor},
                                                      {"mobile", false}});
}

bool Click(Browser& browser, ControlId id) {
  return browser.ClickElement(std::string(DesignOf(id).name));
}

}  // namespace padwright::web::testing
