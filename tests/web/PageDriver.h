// The page as a person sees and uses it, through the browser's DevTools protocol: which controls of
// the window show, the progress bar, the bar's line, the hint and the reason; clicks at the
// buttons' places and keys.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/FormWindow.h"
#include "app/web/PageText.h"
#include "testing/BrowserDriver.h"
#include "text/Language.h"

namespace padwright::web::testing {

using Browser = padwright::testing::Browser;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct PageView {
  std::vector<std::string> shown;  // the controls shown, in design order ("Image13", "BitBtn1")
  int progress = 0;
  std::string bar;     // the bar's line
  std::string hint;    // empty when hidden
  std::string reason;  // empty when hidden
  bool connect = false;
  bool findPad = false;  // the question about the pad: Find pad and It did not come back
  bool demo = false;     // the link to the demo
  bool closed = false;
  bool refused = false;

  bool Shows(ControlId id) const;
  std::string Describe() const;
};

// A line of the page's in English, as the page shows it.
inline std::string English(text::Message line) {
  return BarText(text::Language(), line);
}

// The page's address: the built page on disk with `query` ("?demo=v39").
std::string PageUrl(const std::string& query = "");
// The folder of the built page.
std::string PageFolder();

// What the browser itself said when a story fails: the last lines of its log, without its
// complaints about the missing system bus.
std::string BrowserLogTail(const Browser& browser, std::size_t lines = 40);

PageView View(Browser& browser);

// Waits for the page to show `id` (the program has started and drawn it).
bool WaitShows(Browser& browser, ControlId id, milliseconds timeout);
bool WaitHides(Browser& browser, ControlId id, milliseconds timeout);
// Waits for the bar's line to read `text`.
bool WaitBar(Browser& browser, const std::string& text, milliseconds timeout);

// An element's text as drawn: its font's size in device pixels, where its box begins and ends
// across the viewport (CSS pixels), and whether it has a box at all.
struct TextSize {
  double devicePx = 0;
  double left = 0;
  double right = 0;
  bool drawn = false;
};
TextSize SizeOfText(Browser& browser, const std::string& id);

// The browser's zoom at `factor` in a window of width x height device pixels: as the browser
// zooms, the viewport in CSS pixels shrinks by the factor and each CSS pixel takes `factor`
// device pixels.
void Zoom(Browser& browser, double factor, int width = 1024, int height = 768);

// A click at the centre of a control, as the person's mouse makes it.
bool Click(Browser& browser, ControlId id);

}  // namespace padwright::web::testing
