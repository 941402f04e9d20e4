// The page in the person's language, against real WebHID as in the other stories, through the
// waiting, ready, failure and success screens: in the pseudo-language every text the page shows
// went through a catalogue whole, fits its box and is not glued from pieces; in Japanese the
// words and the pictures are Japanese, and no English picture is fetched.
//
// With PADWRIGHT_WEB_SHOTS set to a folder, the Japanese story saves the waiting, failure and
// success screens there (waiting-ja.png, failure-ja.png, success-ja.png).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/web/PageText.h"
#include "editions/EditionProfile.h"
#include "tests/web/DeskPad.h"
#include "tests/web/PageDriver.h"
#include "tests/web/WebStory.h"
#include "text/Language.h"

namespace padwright::web::testing {
namespace {

using Json = padwright::testing::Json;

// Every text the page shows now, and the box each is drawn in: the bar's line and buttons, the
// hint, the reason, the stage's buttons, and the names a screen reader reads (the title, the
// heading, the landmarks', the pictures' and the progress bar's).
struct ShownText {
  std::string where;
  std::string text;
  bool fits = true;  // drawn within its box (for the names: nothing to draw)
};

std::vector<ShownText> TextsShown(Browser& browser) {
  const Json texts = browser.Evaluate(R"((() => {
    const shown = (e) => !!e && !e.hidden && e.getClientRects().length > 0;
    const fits = (e) => e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1;
    const out = [];
    for (const id of ['bar-text', 'connect', 'find-pad', 'not-back', 'demo-link', 'hint',
                      'reason']) {
      const e = document.getElementById(id);
      if (shown(e) && e.textContent !== '') out.push([id, e.textContent, fits(e)]);
    }
    for (const e of document.querySelectorAll('#stage > button')) {
      if (shown(e)) out.push([e.id, e.textContent, fits(e)]);
    }
    for (const e of document.querySelectorAll('#stage > img')) {
      if (shown(e)) out.push([e.id + ' (name)', e.alt, true]);
    }
    const progress = document.querySelector('[role=progressbar]');
    if (shown(progress)) out.push(['progress (name)', progress.getAttribute('aria-label'), true]);
    out.push(['title', document.title, true]);
    out.push(['heading', document.getElementById('heading').textContent, true]);
    out.push(['bar (name)', document.getElementById('bar').getAttribute('aria-label'), true]);
    return out;
  })())");
  std::vector<ShownText> shown;
  for (const Json& t : texts) {
    shown.push_back({t[0].get<std::string>(), t[1].get<std::string>(), t[2].get<bool>()});
  }
  return shown;
}

// What is wrong with a text in the pseudo-language, or nothing. A text is whole messages: bracket
// groups ("[Ûþđàţé šûççéššƒûĺ!·ŏñé·ţ]"), each from "[" to its "]". English outside the brackets
// did not go through a catalogue; a group that does not close was cut; two groups side by side
// are two messages, which is right only for two whole sentences one after the other (the
// failure's detail and its advice): otherwise a sentence was glued from pieces.
std::string PseudoFault(const std::string& text) {
  std::size_t at = 0;
  while (true) {
    if (at >= text.size() || text[at] != '[') return "English outside the brackets";
    int depth = 0;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
      if (text[end] == '[') ++depth;
      if (text[end] == ']' && --depth == 0) break;
    }
    if (end == text.size()) return "cut: a bracket is not closed";
    if (end + 1 == text.size()) return "";
    // The message's own words end where the pseudo-language's lengthening (·ŏñé·ţŵŏ) begins,
    // after the last value put in.
    const std::string group = text.substr(at + 1, end - at - 1);
    const std::size_t lastValue = group.rfind(']');
    const std::string words =
        group.substr(0, group.find("\u00b7", lastValue == std::string::npos ? 0 : lastValue));
    if (text[end + 1] != ' ' || words.empty() ||
        std::string(".!?:").find(words.back()) == std::string::npos) {
      return "glued from pieces";
    }
    at = end + 2;
  }
}

// Every text the page shows in the pseudo-language is whole messages (PseudoFault) within its box;
// one that does not start with a bracket must be a text the catalogues do not have.
void ExpectPseudoTexts(Browser& browser, const std::string& screen) {
  const std::optional<text::Language> pseudo = text::FindLanguage("qps");
  ASSERT_TRUE(pseudo.has_value());
  for (const ShownText& t : TextsShown(browser)) {
    SCOPED_TRACE(screen + ", " + t.where + ": \"" + t.text + "\"");
    EXPECT_TRUE(t.fits) << "the text overflows its box";
    if (t.text.empty()) {
      ADD_FAILURE() << "no text";
      continue;
    }
    if (t.text[0] != '[') {
      EXPECT_EQ((*pseudo)(text::Message{t.text}), t.text) << "English where a translation exists";
      continue;
    }
    EXPECT_EQ(PseudoFault(t.text), "");
  }
}

// The screens the stories go through, each looked at by `look`: the waiting screen (no loader
// yet), the ready screen, the failure of a run whose loader was pulled while it was written, the
// ready screen again with the pad plugged in once more, and the success.
using LookAt = std::function<void(Browser&, const std::string& screen)>;

class WebLanguage : public WebStory {
 protected:
  void ThroughTheScreens(const std::string& lang, const LookAt& look) {
    const EditionProfile& edition = SecondEdition();
    Browser& browser = OpenPage("?lang=" + lang);
    ASSERT_TRUE(WaitShows(browser, ControlId::Image20, seconds(10))) << View(browser).Describe();
    ASSERT_TRUE(browser.WaitFor("!document.getElementById('connect').hidden", seconds(5)));
    look(browser, "waiting");

    DeskPad pulled(bed_, {.loader = LoaderFor(edition), .pullAfter = 400u});
    pulled.PlugLoader();
    ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
    look(browser, "ready");
    ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
    ASSERT_TRUE(pulled.WaitPulled(seconds(60))) << View(browser).Describe();
    ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(15))) << View(browser).Describe();
    ASSERT_TRUE(browser.WaitFor("!document.getElementById('reason').hidden", seconds(5)));
    look(browser, "failure");

    std::this_thread::sleep_for(milliseconds(4300));  // the result's pause
    DeskPad pad(bed_, {.loader = LoaderFor(edition)});
    pad.PlugLoader();
    ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
    ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
    ASSERT_TRUE(pad.WaitPadBack(seconds(60))) << View(browser).Describe();
    ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
    look(browser, "success");
  }
};

TEST_F(WebLanguage, ThePseudoLanguageShowsEveryTextWholeAndWithinItsBox) {
  ThroughTheScreens("qps", [](Browser& browser, const std::string& screen) {
    EXPECT_EQ(browser.Evaluate("document.documentElement.lang"), "qps");
    ExpectPseudoTexts(browser, screen);
  });
}

// The pictures drawn now: the file of each, and whether it came.
std::vector<std::pair<std::string, bool>> PicturesDrawn(Browser& browser) {
  const Json drawn = browser.Evaluate(
      "[...document.querySelectorAll('#stage > img')].filter((e) => !e.hidden)"
      ".map((e) => [e.currentSrc, e.complete && e.naturalWidth > 0])");
  std::vector<std::pair<std::string, bool>> pictures;
  for (const Json& p : drawn) pictures.emplace_back(p[0].get<std::string>(), p[1].get<bool>());
  return pictures;
}

void SaveScreen(Browser& browser, const std::string& screen) {
  const char* folder = std::getenv("PADWRIGHT_WEB_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  std::ofstream(std::string(folder) + "/" + screen + "-ja.png", std::ios::binary)
      << browser.Screenshot();
}

TEST_F(WebLanguage, JapaneseShowsJapaneseWordsAndPictures) {
  const std::optional<text::Language> ja = text::FindLanguage("ja");
  ASSERT_TRUE(ja.has_value());
  ThroughTheScreens("ja", [&](Browser& browser, const std::string& screen) {
    EXPECT_EQ(browser.Evaluate("document.documentElement.lang"), "ja");
    EXPECT_EQ(browser.Evaluate("document.title"), (*ja)(kPageTitle));
    const PageView view = View(browser);
    const std::map<std::string, text::Message> bars{{"waiting", kConnectText},
                                                    {"ready", kReadyText},
                                                    {"failure", kRetryText},
                                                    {"success", kSuccessText}};
    EXPECT_EQ(View(browser).bar, BarText(*ja, bars.at(screen))) << screen;
    // Every picture of the screen from the Japanese set, and there: no English file instead.
    ASSERT_TRUE(
        browser.WaitFor("[...document.querySelectorAll('#stage > img')].filter((e) => !e.hidden)"
                        ".every((e) => e.complete && e.naturalWidth > 0)",
                        seconds(5)))
        << screen;
    for (const auto& [file, came] : PicturesDrawn(browser)) {
      EXPECT_NE(file.find("/pictures/ja/"), std::string::npos) << screen << ": " << file;
      EXPECT_TRUE(came) << screen << ": " << file;
    }
    if (screen != "ready") SaveScreen(browser, screen);
  });
  // The page fetched the pictures of its language only (the icon is no picture of the window's).
  std::size_t pictures = 0;
  for (const std::string& url : browser_->requested()) {
    if (url.find("/pictures/Image") == std::string::npos &&
        url.find("/pictures/ja/") == std::string::npos) {
      continue;
    }
    ++pictures;
    EXPECT_NE(url.find("/pictures/ja/"), std::string::npos) << url;
  }
  EXPECT_GE(pictures, 10u) << "the pictures of five screens";
}

}  // namespace
}  // namespace padwright::web::testing
