// The page on its own in Chromium: the demo's scenarios on the simulated pad in real time, a
// browser without WebHID, a page outside a secure context, an unknown scenario, the keyboard and
// the close guard, the words at every zoom, less motion, the page's landmarks, and the pictures
// drawn from the files made for the stage's scale. Nothing here needs a device or root.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DemoScenario.h"
#include "app/WindowPolicy.h"
#include "app/web/PageText.h"
#include "editions/EditionProfile.h"
#include "isp/FailureAdvice.h"
#include "tests/web/PageDriver.h"
#include "tests/web/StaticServer.h"

namespace padwright::web::testing {
namespace {

using padwright::testing::BrowserOptions;
using Clock = std::chrono::steady_clock;

class WebPage : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!browser_) return;
    std::string log;
    bool refused = false;
    for (const std::string& line : browser_->console()) {
      log += line + "\n";
      refused = refused || line.find("Content Security Policy") != std::string::npos;
    }
    EXPECT_FALSE(refused) << "the page's own policy refused something it needs:\n" << log;
    if (HasFailure()) {
      ADD_FAILURE() << "the page's console:\n"
                    << log << "the browser's log:\n"
                    << BrowserLogTail(*browser_);
    }
    browser_.reset();
  }

  // Starts a fresh browser with these options. The reference holds until TearDown or another
  // OpenPage, which replaces the browser.
  Browser& OpenPage(const std::string& query, BrowserOptions options = {}) {
    browser_.emplace(options);
    browser_->Open(PageUrl(query));
    return *browser_;
  }

  // Empty until OpenPage, because the options differ from test to test and must be known at the
  // start.
  std::optional<Browser> browser_;
};

// The end screen a scenario must reach. Failure and FinalFailure share Image18 and BitBtn3;
// Image24 or Image25 tells them apart, and the final one must come quickly.
enum class Verdict { Success, Failure, FinalFailure };

// The scenario goes into the page's address and also selects the text expected on the bar.
struct DemoCase {
  const char* scenario;
  Verdict verdict;
  // How the person presses "Update": a click at it, or Return on the default button.
  bool byKeyboard = false;
};

// Deriving from WebPage gives every scenario the console check in TearDown as well.
class WebDemo : public WebPage, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(WebDemo, RunsTheScenarioToItsVerdict) {
  const DemoCase& demo = GetParam();
  Browser& browser = OpenPage("?demo=" + std::string(demo.scenario));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10))) << View(browser).Describe();
  const PageView waiting = View(browser);
  EXPECT_EQ(waiting.bar, DemoText(text::Language(), demo.scenario));
  EXPECT_FALSE(waiting.connect) << "the simulated pad needs no chooser";
  EXPECT_EQ(browser.Evaluate("document.title"), English(kDemoPageTitle));
  EXPECT_EQ(browser.Evaluate("document.getElementById('stage').getAttribute('aria-label')"),
            std::string(SecondEdition().caption) + " (simulation)");

  // The loader arrives after three seconds.
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
  if (demo.byKeyboard) {
    ASSERT_EQ(browser.Evaluate("document.activeElement.id"), "BitBtn1")
        << "the default button has the focus";
    browser.PressKey("Enter");
  } else {
    ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  }
  const auto pressed = Clock::now();

  const ControlId result =
      demo.verdict == Verdict::Success ? ControlId::Image17 : ControlId::Image18;
  // A pad that does not come back is judged at its deadline, 30 s after the run.
  ASSERT_TRUE(WaitShows(browser, result, seconds(60))) << View(browser).Describe();
  const PageView end = View(browser);
  switch (demo.verdict) {
    case Verdict::Success:
      EXPECT_TRUE(end.Shows(ControlId::Image23) && end.Shows(ControlId::BitBtn2)) << end.Describe();
      EXPECT_TRUE(end.reason.empty());
      break;
    case Verdict::Failure:
      EXPECT_TRUE(end.Shows(ControlId::Image24) && end.Shows(ControlId::BitBtn3)) << end.Describe();
      EXPECT_FALSE(end.reason.empty());
      break;
    case Verdict::FinalFailure:
      EXPECT_TRUE(end.Shows(ControlId::Image25) && end.Shows(ControlId::BitBtn3)) << end.Describe();
      EXPECT_LT(Clock::now() - pressed, seconds(3)) << "nothing to wait for";
      break;
  }
  EXPECT_EQ(browser.Evaluate("PadwrightPage.busy"), false);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebDemo,
                         ::testing::Values(DemoCase{"success", Verdict::Success, true},
                                           DemoCase{"v34", Verdict::Success},
                                           DemoCase{"v39", Verdict::FinalFailure},
                                           DemoCase{"damaged", Verdict::Success},
                                           DemoCase{"unplug", Verdict::Failure},
                                           DemoCase{"no-return", Verdict::Failure},
                                           DemoCase{"two-loaders", Verdict::Success},
                                           DemoCase{"pad-elsewhere", Verdict::Failure}),
                         [](const auto& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "no-return" becomes "noreturn".
                           std::string name = param.param.scenario;
                           std::erase(name, '-');
                           return name;
                         });

// The loader slips away as "Update" is first pressed and is back 1.5 s later: the first press
// finds nothing, so nothing says "Updating..." and "Update" stays up; a second press within the
// first one's five seconds gets a run and a judgement of its own.
TEST_F(WebPage, TheSecondPressGetsItsOwnRunAndJudgement) {
  Browser& browser = OpenPage("?demo=second-press");
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(15))) << View(browser).Describe();
  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  const auto first = Clock::now();
  bool updatingShown = false;
  // Looks about every 100 ms for two seconds, which also carries the test past the loader's return
  // at 1.5 s and leaves the second press well inside the first one's five.
  while (Clock::now() < first + milliseconds(2000)) {
    const auto view = View(browser);
    if (view.Shows(ControlId::Image22)) updatingShown = true;
    EXPECT_TRUE(view.Shows(ControlId::BitBtn1)) << "no loader: Update stays";
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_FALSE(updatingShown) << "\"Updating...\" after a press that found no loader";

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  // Waiting for busy first matters: "!busy" alone would already hold before the run has begun.
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(5))) << "the second press writes";
  ASSERT_TRUE(browser.WaitFor("!PadwrightPage.busy", seconds(30)));
  const auto runEnded = Clock::now();
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
  // The end of the run is noticed a little late, so the measured gap is shorter than the real five
  // seconds; 4000 ms leaves room for that.
  EXPECT_GE(Clock::now() - runEnded, milliseconds(4000)) << "judged five seconds after its run";
}

// While the pad is written, leaving the page asks first (the browser's own question).
TEST_F(WebPage, LeavingWhileThePadIsWrittenAsksFirst) {
  Browser& browser = OpenPage("?demo=success");
  // Sends the page a made-up event, so nothing is really left. Dispatching is synchronous, and
  // defaultPrevented tells whether the page objected. Without cancelable, preventDefault would do
  // nothing and the answer would be false throughout.
  const std::string leave =
      "(() => { const e = new Event('beforeunload', {cancelable: true});"
      " window.dispatchEvent(e); return e.defaultPrevented; })()";
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(15))) << View(browser).Describe();
  EXPECT_EQ(browser.Evaluate(leave), false) << "nothing to lose before the update";
  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(5)));
  EXPECT_EQ(browser.Evaluate(leave), true);
  ASSERT_TRUE(browser.WaitFor("!PadwrightPage.busy", seconds(30)));
  EXPECT_EQ(browser.Evaluate(leave), false) << "nothing to lose once the image is written";
}

TEST_F(WebPage, ABrowserWithoutWebHidSaysSoAndOffersTheDemo) {
  BrowserOptions options;
  options.switches.push_back("--disable-blink-features=WebHID");
  Browser& browser = OpenPage("", options);
  ASSERT_TRUE(browser.WaitFor("document.body.classList.contains('refused')", seconds(10)));
  EXPECT_EQ(browser.Evaluate("typeof navigator.hid"), "undefined");
  EXPECT_EQ(View(browser).bar, English(kNoWebHidText));
  EXPECT_FALSE(View(browser).connect);
  ASSERT_TRUE(browser.ClickElement("demo-link"));
  ASSERT_TRUE(WaitBar(browser, DemoText(text::Language(), "success"), seconds(10)))
      << View(browser).Describe();
  EXPECT_TRUE(WaitShows(browser, ControlId::Image12, seconds(5)));
}

// An unknown scenario gets a page of its own: every scenario there is, as a link to it.
TEST_F(WebPage, AnUnknownScenarioListsTheOnesThereAre) {
  Browser& browser = OpenPage("?demo=loud");
  ASSERT_TRUE(browser.WaitFor("document.body.classList.contains('refused')", seconds(10)));
  EXPECT_EQ(View(browser).bar, UnknownScenarioText(text::Language(), "loud"));
  const padwright::testing::Json links = browser.Evaluate(
      "[...document.querySelectorAll('#choices a')].map((a) => [a.getAttribute('href'), "
      "a.textContent, a.getBoundingClientRect().width > 0])");
  const auto scenarios = DemoScenarios();
  ASSERT_EQ(links.size(), scenarios.size()) << links.dump();
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    EXPECT_EQ(links[i][0], "?demo=" + scenarios[i].first);
    EXPECT_TRUE(links[i][1].get<std::string>().starts_with(scenarios[i].first + ": "));
    EXPECT_TRUE(links[i][2].get<bool>()) << scenarios[i].first << " is not drawn";
  }
  browser.Evaluate("document.querySelector('#choices a').click()");
  ASSERT_TRUE(WaitBar(browser, DemoText(text::Language(), "success"), seconds(10)))
      << View(browser).Describe();
}

TEST_F(WebPage, TheThirdEditionIsChosenByTheAddress) {
  Browser& browser = OpenPage("?edition=third&demo=v39");
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10))) << View(browser).Describe();
  EXPECT_EQ(browser.Evaluate("document.getElementById('stage').getAttribute('aria-label')"),
            std::string(ThirdEdition().caption) + " (simulation)");
}

// The page has its landmarks and a heading, a title that says what it is, and an icon that
// loads.
TEST_F(WebPage, HasLandmarksAHeadingATitleAndAnIcon) {
  Browser& browser = OpenPage("?demo=success");
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10))) << View(browser).Describe();
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('main').length"), 1);
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('header').length"), 1);
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('h1').length"), 1);
  EXPECT_EQ(browser.Evaluate("document.title"), English(kDemoPageTitle));
  EXPECT_TRUE(browser
                  .Evaluate("new Promise((done) => { const i = new Image(); i.onload = () => "
                            "done(i.naturalWidth > 0); i.onerror = () => done(false); i.src = "
                            "document.querySelector('link[rel=icon]').href; })")
                  .get<bool>());
}

// Where the person asks for less motion, the waiting animation stays on its first frame.
TEST_F(WebPage, ReducedMotionKeepsTheFirstFrame) {
  browser_.emplace();
  browser_->Send("Emulation.setEmulatedMedia",
                 {{"features", {{{"name", "prefers-reduced-motion"}, {"value", "reduce"}}}}});
  browser_->Open(PageUrl("?demo=success"));
  Browser& browser = *browser_;
  ASSERT_TRUE(WaitShows(browser, ControlId::Image10, seconds(10))) << View(browser).Describe();
  const auto start = Clock::now();
  while (Clock::now() < start + milliseconds(2000)) {
    const PageView view = View(browser);
    if (view.Shows(ControlId::BitBtn1)) break;  // the loader came: the ready screen
    EXPECT_TRUE(view.Shows(ControlId::Image10)) << view.Describe();
    EXPECT_FALSE(view.Shows(ControlId::Image11) || view.Shows(ControlId::Image12))
        << view.Describe();
    std::this_thread::sleep_for(milliseconds(100));
  }
}

// Served over plain HTTP from a name that is not this computer, the page is outside a secure
// context, where no browser offers WebHID: it says that, not that the browser lacks WebHID.
TEST_F(WebPage, APlainHttpPageFromElsewhereAsksForASecureContext) {
  constexpr std::uint16_t kPort = 38131;
  StaticServer server(PageFolder(), kPort);
  BrowserOptions options;
  options.switches.push_back("--host-resolver-rules=MAP padwright.test 127.0.0.1");
  browser_.emplace(options);
  Browser& browser = *browser_;
  browser.Open("http://padwright.test:" + std::to_string(kPort) + "/index.html");
  ASSERT_TRUE(browser.WaitFor("document.body.classList.contains('refused')", seconds(10)))
      << View(browser).Describe();
  EXPECT_EQ(browser.Evaluate("window.isSecureContext"), false);
  const PageView refused = View(browser);
  EXPECT_EQ(refused.bar, English(kInsecureText));
  EXPECT_FALSE(refused.connect);
  EXPECT_TRUE(refused.demo) << "the demo needs no device";
}

// The words grow with the zoom; the pictures may shrink. At 200 % the reason is drawn at least
// 1.8 times its size at 100 %; at 400 % and on a window 320 CSS pixels wide it is still wholly
// on the screen, and nothing needs scrolling sideways.
TEST_F(WebPage, TheReasonGrowsWithTheZoomAndStaysOnTheScreen) {
  Browser& browser = OpenPage("?demo=unplug");
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(40))) << View(browser).Describe();
  ASSERT_FALSE(View(browser).reason.empty());
  const TextSize normal = SizeOfText(browser, "reason");
  ASSERT_TRUE(normal.drawn);
  EXPECT_GE(normal.devicePx, 16.0) << "the reason at the page's text size, at least";

  Zoom(browser, 2.0);
  ASSERT_TRUE(browser.WaitFor("devicePixelRatio === 2", seconds(5)));
  const TextSize zoomed = SizeOfText(browser, "reason");
  EXPECT_TRUE(zoomed.drawn);
  EXPECT_GE(zoomed.devicePx, 1.8 * normal.devicePx) << normal.devicePx << " -> " << zoomed.devicePx;
  const TextSize bar = SizeOfText(browser, "bar-text");
  EXPECT_GE(bar.devicePx, 1.8 * 16.0);

  struct Window {
    double zoom;
    int width;
    int height;
  };
  for (const Window& w : {Window{4.0, 1024, 768}, Window{1.0, 320, 640}}) {
    Zoom(browser, w.zoom, w.width, w.height);
    ASSERT_TRUE(
        browser.WaitFor("innerWidth === " + std::to_string(int(w.width / w.zoom)), seconds(5)));
    const TextSize reason = SizeOfText(browser, "reason");
    const double viewport = browser.Evaluate("innerWidth").get<double>();
    EXPECT_TRUE(reason.drawn) << w.zoom << " " << w.width;
    EXPECT_GE(reason.left, -0.5) << w.zoom << " " << w.width;
    EXPECT_LE(reason.right, viewport + 0.5) << w.zoom << " " << w.width;
    EXPECT_LE(browser.Evaluate("document.documentElement.scrollWidth").get<double>(),
              viewport + 0.5)
        << "scrolls sideways at " << w.zoom << ", " << w.width;
  }
}

// The suffix of the picture files for the stage as the page draws it now.
std::string ExpectedSuffix(Browser& browser) {
  // The stage is 640 CSS pixels wide at scale 1, and the pixel ratio turns those into screen
  // pixels: drawn 960 wide on a 2x screen, the scale is 960 / 640 * 2 = 3.
  const double scale = browser
                           .Evaluate(
                               "document.getElementById('stage').getBoundingClientRect()"
                               ".width / 640 * window.devicePixelRatio")
                           .get<double>();
  return std::string(PictureScaleSuffix(PictureScaleIndex(scale)));
}

// The file the browser draws (the markup's first picture has several to choose from).
std::string DrawnSuffix(Browser& browser) {
  const std::string src = browser.Evaluate("document.getElementById('Image12').currentSrc");
  const std::size_t name = src.rfind("Image12");
  return src.substr(name + 7, src.size() - name - 7 - 4);
}

// The stage fills what the bar and the words leave of the viewport at 4:3 (the page scrolls up and
// down where that is too little, never sideways), and its pictures come from the files made for
// the size it is drawn at, whatever the window and the screen's pixel ratio.
TEST_F(WebPage, ThePicturesFollowTheStagesScale) {
  BrowserOptions options;
  options.deviceScale = 2;
  Browser& browser = OpenPage("?demo=success", options);
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10)));
  EXPECT_EQ(DrawnSuffix(browser), ExpectedSuffix(browser));
  EXPECT_NE(DrawnSuffix(browser), "") << "a 2x screen gets more than the 1x files";

  for (const auto& [width, height, ratio] :
       std::vector<std::tuple<int, int, double>>{{400, 330, 1.0}, {1600, 1200, 1.0}}) {
    browser.Send(
        "Emulation.setDeviceMetricsOverride",
        {{"width", width}, {"height", height}, {"deviceScaleFactor", ratio}, {"mobile", false}});
    const std::string expected = ExpectedSuffix(browser);
    EXPECT_TRUE(browser.WaitFor(
        "document.getElementById('Image12').currentSrc.endsWith('Image12" + expected + ".png')",
        seconds(5)))
        << width << "x" << height << ": drawn " << DrawnSuffix(browser) << ", expected "
        << expected;
    const padwright::testing::Json box = browser.Evaluate(
        "(() => { const r = document.getElementById('stage').getBoundingClientRect();"
        " const v = document.getElementById('view').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height, innerWidth, v.top, v.height,"
        " document.documentElement.scrollWidth]; })()");
    const double w = box[2].get<double>();
    const double h = box[3].get<double>();
    EXPECT_NEAR(w / h, 4.0 / 3.0, 0.01);
    EXPECT_GE(box[0].get<double>(), -0.5);
    EXPECT_LE(box[0].get<double>() + w, box[4].get<double>() + 0.5);
    EXPECT_LE(box[7].get<double>(), box[4].get<double>() + 0.5) << "no scrolling sideways";
    EXPECT_TRUE(std::abs(w - box[4].get<double>()) < 1 || std::abs(h - box[6].get<double>()) < 1)
        << "the stage fills its room across or from top to bottom";
  }
}

}  // namespace
}  // namespace padwright::web::testing
