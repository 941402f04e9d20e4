// The page on its own in Chromium: the demo's scenarios on the simulated pad in real time, a
// browser without WebHID, an unknown scenario, the keyboard and the close guard, and the pictures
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

  Browser& OpenPage(const std::string& query, BrowserOptions options = {}) {
    browser_.emplace(options);
    browser_->Open(PageUrl(query));
    return *browser_;
  }

  std::optional<Browser> browser_;
};

enum class Verdict { Success, Failure, FinalFailure };

struct DemoCase {
  const char* scenario;
  Verdict verdict;
  // How the person presses "Update": a click at it, or Return on the default button.
  bool byKeyboard = false;
};

class WebDemo : public WebPage, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(WebDemo, RunsTheScenarioToItsVerdict) {
  const DemoCase& demo = GetParam();
  Browser& browser = OpenPage("?demo=" + std::string(demo.scenario));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10))) << View(browser).Describe();
  const PageView waiting = View(browser);
  EXPECT_EQ(waiting.bar, DemoText(demo.scenario));
  EXPECT_FALSE(waiting.connect) << "the simulated pad needs no chooser";
  EXPECT_EQ(browser.Evaluate("document.title"),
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
  while (Clock::now() < first + milliseconds(2000)) {
    const auto view = View(browser);
    if (view.Shows(ControlId::Image22)) updatingShown = true;
    EXPECT_TRUE(view.Shows(ControlId::BitBtn1)) << "no loader: Update stays";
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_FALSE(updatingShown) << "\"Updating...\" after a press that found no loader";

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(5))) << "the second press writes";
  ASSERT_TRUE(browser.WaitFor("!PadwrightPage.busy", seconds(30)));
  const auto runEnded = Clock::now();
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
  EXPECT_GE(Clock::now() - runEnded, milliseconds(4000)) << "judged five seconds after its run";
}

// While the pad is written, leaving the page asks first (the browser's own question).
TEST_F(WebPage, LeavingWhileThePadIsWrittenAsksFirst) {
  Browser& browser = OpenPage("?demo=success");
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
  EXPECT_EQ(View(browser).bar, kNoWebHidText);
  EXPECT_FALSE(View(browser).connect);
  ASSERT_TRUE(browser.ClickElement("demo-link"));
  ASSERT_TRUE(WaitBar(browser, DemoText("success"), seconds(10))) << View(browser).Describe();
  EXPECT_TRUE(WaitShows(browser, ControlId::Image12, seconds(5)));
}

TEST_F(WebPage, AnUnknownScenarioIsNamedWithTheOnesThereAre) {
  Browser& browser = OpenPage("?demo=loud");
  ASSERT_TRUE(browser.WaitFor("document.body.classList.contains('refused')", seconds(10)));
  EXPECT_EQ(View(browser).bar, UnknownDemoScenario("loud"));
  EXPECT_TRUE(browser.Evaluate("!document.getElementById('demo-link').hidden").get<bool>());
}

TEST_F(WebPage, TheThirdEditionIsChosenByTheAddress) {
  Browser& browser = OpenPage("?edition=third&demo=v39");
  ASSERT_TRUE(WaitShows(browser, ControlId::Image12, seconds(10))) << View(browser).Describe();
  EXPECT_EQ(browser.Evaluate("document.title"),
            std::string(ThirdEdition().caption) + " (simulation)");
}

// The suffix of the picture files for the stage as the page draws it now.
std::string ExpectedSuffix(Browser& browser) {
  const double scale = browser
                           .Evaluate(
                               "document.getElementById('stage').getBoundingClientRect()"
                               ".width / 640 * window.devicePixelRatio")
                           .get<double>();
  return std::string(PictureScaleSuffix(PictureScaleIndex(scale)));
}

std::string DrawnSuffix(Browser& browser) {
  const std::string src = browser.Evaluate("document.getElementById('Image12').src");
  const std::size_t name = src.rfind("Image12");
  return src.substr(name + 7, src.size() - name - 7 - 4);
}

// The stage fills what the bar leaves of the viewport at 4:3, and its pictures come from the
// files made for the size it is drawn at, whatever the window and the screen's pixel ratio.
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
        "document.getElementById('Image12').src.endsWith('Image12" + expected + ".png')",
        seconds(5)))
        << width << "x" << height << ": drawn " << DrawnSuffix(browser) << ", expected "
        << expected;
    const padwright::testing::Json box = browser.Evaluate(
        "(() => { const r = document.getElementById('stage').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]; })()");
    const double w = box[2].get<double>();
    const double h = box[3].get<double>();
    EXPECT_NEAR(w / h, 4.0 / 3.0, 0.01);
    EXPECT_GE(box[0].get<double>(), -0.5);
    EXPECT_LE(box[0].get<double>() + w, box[4].get<double>() + 0.5);
    EXPECT_LE(box[1].get<double>() + h, box[5].get<double>() + 0.5);
    EXPECT_TRUE(std::abs(w - box[4].get<double>()) < 1 ||
                std::abs(box[1].get<double>() + h - box[5].get<double>()) < 1)
        << "the stage touches two sides of the viewport";
  }
}

}  // namespace
}  // namespace padwright::web::testing
