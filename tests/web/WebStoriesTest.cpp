// The page in a real browser against real WebHID: Chromium, headless, inside the umockdev hidraw
// testbed (this process runs under its preload library, and the browser inherits it), the loader
// emulated behind /dev/hidrawN. The browser's policy grants the test page the loader's vendor (the
// loader, and the pad once it is back), so no chooser is needed; what the chooser would do is
// covered by the story that grants the loader only.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowPolicy.h"
#include "app/web/PageText.h"
#include "editions/EditionProfile.h"
#include "isp/FailureAdvice.h"
#include "isp/IspPacket.h"
#include "tests/web/DeskPad.h"
#include "tests/web/PageDriver.h"
#include "tests/web/StaticServer.h"
#include "tests/web/WebStory.h"

namespace padwright::web::testing {
namespace {

using padwright::testing::BrowserOptions;
using padwright::testing::HidGrantPolicy;

using Clock = std::chrono::steady_clock;

// The detail line the failure table gives for a cause, which the reason on the page begins with.
std::string DetailOf(FailureCause cause, std::uint8_t version = 0) {
  UpdateFailure failure;
  failure.cause = cause;
  failure.version = version;
  return AdviceFor(failure).detail;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return !start.empty() && text.rfind(start, 0) == 0;
}

class WebUpdate : public WebStory, public ::testing::WithParamInterface<const EditionProfile*> {};

TEST_P(WebUpdate, WritesTheWholeImageAndShowsSuccessOnlyOnceThePadIsBack) {
  const EditionProfile& edition = *GetParam();
  DeskPad pad(bed_, {.loader = LoaderFor(edition)});
  bed_.Plug({0x046D, 0xC52B});  // something else on the bus, not granted to the page
  pad.PlugLoader();
  Browser& browser = OpenPage("?edition=" + std::string(edition.name));

  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
  const PageView ready = View(browser);
  EXPECT_EQ(ready.shown, (std::vector<std::string>{"Image13", "Image21", "BitBtn1"}));
  EXPECT_EQ(ready.bar, English(kReadyText))
      << "the page sees the loader: nothing is left to connect";
  EXPECT_FALSE(ready.connect);

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  // While the pad is written the bar says to leave the cable alone, and offers nothing to press.
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(10))) << View(browser).Describe();
  const PageView writing = View(browser);
  EXPECT_EQ(writing.bar, English(kWritingText)) << writing.Describe();
  EXPECT_FALSE(writing.connect || writing.findPad || writing.demo) << writing.Describe();
  ASSERT_TRUE(pad.WaitRunRequested(seconds(60))) << View(browser).Describe();
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition)) << "the flash differs from the image";
  const PageView judging = View(browser);
  EXPECT_FALSE(judging.Shows(ControlId::Image17)) << "no success before the pad is back";
  EXPECT_EQ(judging.bar, English(kWritingText)) << "until the result: " << judging.Describe();

  ASSERT_TRUE(pad.WaitPadBack(seconds(10)));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
  const auto shown = Clock::now();
  const PageView success = View(browser);
  EXPECT_TRUE(success.Shows(ControlId::Image23));
  EXPECT_TRUE(success.Shows(ControlId::BitBtn2));
  EXPECT_TRUE(success.reason.empty());
  EXPECT_EQ(success.bar, English(kSuccessText)) << "the page saw the pad come back without asking";
  EXPECT_FALSE(success.connect || success.findPad) << success.Describe();
  EXPECT_EQ(pad.RequestsOf(kCmdRunAprom), 1u);

  // The result stays four seconds without taking a click, and shows it; then "Finished" closes.
  EXPECT_EQ(browser.Evaluate("document.getElementById('BitBtn2').getAttribute('aria-disabled')"),
            "true");
  EXPECT_EQ(browser.Evaluate("document.getElementById('BitBtn2').classList.contains('pausing')"),
            true);
  ASSERT_TRUE(Click(browser, ControlId::BitBtn2));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(View(browser).closed) << "a click in the result's pause is dropped";
  std::this_thread::sleep_until(shown + milliseconds(4300));
  EXPECT_EQ(browser.Evaluate("document.getElementById('BitBtn2').hasAttribute('aria-disabled')"),
            false)
      << "the pause is over";
  ASSERT_TRUE(Click(browser, ControlId::BitBtn2));
  ASSERT_TRUE(browser.WaitFor("document.body.classList.contains('closed')", seconds(10)));
  EXPECT_EQ(View(browser).bar, English(kClosedText));
}

// The second edition's image goes to the loader as it is; the third's enciphered, which the
// loader undoes: either way the flash must hold the image.
INSTANTIATE_TEST_SUITE_P(Editions, WebUpdate, ::testing::Values(&SecondEdition(), &ThirdEdition()),
                         [](const auto& param) { return std::string(param.param->name); });

TEST_F(WebStory, ALoaderPulledWhileWritingIsSeenAtOnceAndFails) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_, {.loader = LoaderFor(edition), .pullAfter = 400u});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(10))) << "the pad is being written";
  ASSERT_TRUE(pad.WaitPulled(seconds(60)));
  const auto pulled = Clock::now();
  // The transfer waiting for its reply ends as soon as the browser says the loader went, not at
  // its time-out: the page stops guarding against being left at once.
  EXPECT_TRUE(browser.WaitFor("!PadwrightPage.busy", seconds(2))) << View(browser).Describe();
  // The judgement comes at its time after the run (a retry can help: it looks at the bus).
  ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(10))) << View(browser).Describe();
  EXPECT_LT(Clock::now() - pulled, seconds(8));
  const PageView failure = View(browser);
  EXPECT_TRUE(failure.Shows(ControlId::Image24)) << "a retry can help: " << failure.Describe();
  EXPECT_TRUE(failure.Shows(ControlId::BitBtn3));
  EXPECT_TRUE(StartsWith(failure.reason, DetailOf(FailureCause::NoDevice))) << failure.reason;
  EXPECT_EQ(pad.RequestsOf(kCmdRunAprom), 0u) << "a half-written image is never started";
  EXPECT_FALSE(FlashHoldsTheImage(pad, edition));
  // The bar says what to do next: plug the pad in again, and Connect.
  EXPECT_EQ(failure.bar, English(kRetryText));
  EXPECT_TRUE(failure.connect);

  // Plugged in again in update mode, the pad can be updated once more, without a reload.
  std::this_thread::sleep_for(milliseconds(4300));  // the result's pause
  DeskPad again(bed_, {.loader = LoaderFor(edition)});
  again.PlugLoader();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
  const PageView ready = View(browser);
  EXPECT_FALSE(ready.Shows(ControlId::BitBtn3)) << "Done would cover Update: " << ready.Describe();
  EXPECT_EQ(ready.bar, English(kReadyText));
  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(again.WaitRunRequested(seconds(60))) << View(browser).Describe();
  EXPECT_TRUE(FlashHoldsTheImage(again, edition));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
}

// The browser says a report went out only once the device took it. A write that waits longer
// than the link's slice must not be sent again: the loader would write that chunk twice and the
// image would not verify.
TEST_F(WebStory, AReportTheDeviceTakesSlowlyIsSentOnce) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_,
              {.loader = LoaderFor(edition), .slowWrite = 300u, .slowWriteMs = milliseconds(400)});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(pad.WaitRunRequested(seconds(60))) << View(browser).Describe();
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition)) << "a chunk was written twice";
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
}

TEST_F(WebStory, AVersion39LoaderIsRefusedAtOnceWithoutATryAgain) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_, {.loader = LoaderFor(edition, 39)});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  const auto pressed = Clock::now();
  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(10))) << View(browser).Describe();
  // Not after the judgement's five seconds: a retry cannot help, so there is nothing to wait for.
  EXPECT_LT(Clock::now() - pressed, seconds(3));
  const PageView failure = View(browser);
  EXPECT_TRUE(failure.Shows(ControlId::Image25)) << failure.Describe();
  EXPECT_FALSE(failure.Shows(ControlId::Image24));
  EXPECT_TRUE(StartsWith(failure.reason, DetailOf(FailureCause::VersionRefused, 39)))
      << failure.reason;
  EXPECT_EQ(pad.RequestsOf(kCmdWriteAprom), 0u) << "nothing was written";
  EXPECT_EQ(pad.RequestsOf(kCmdRunAprom), 0u);
  EXPECT_EQ(failure.bar, English(kFinalText))
      << "no plugging in again for a loader that is refused";
  EXPECT_FALSE(failure.connect);
}

// The pad never comes back. The page cannot tell that from a pad it may not see, so it asks; the
// judgement waits for the answer, and "It did not come back" gives the failure.
TEST_F(WebStory, APadThatNeverComesBackIsAskedAboutAndFails) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_, {.loader = LoaderFor(edition), .padReturn = std::nullopt});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(pad.WaitRunRequested(seconds(60)));
  const auto ended = Clock::now();
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition));
  ASSERT_TRUE(WaitBar(browser, English(kPadQuestionText), seconds(3))) << View(browser).Describe();
  EXPECT_TRUE(View(browser).findPad);

  // Past the judgement's five seconds: still no verdict while the question is open.
  std::this_thread::sleep_until(ended + seconds(7));
  PageView waiting = View(browser);
  EXPECT_FALSE(waiting.Shows(ControlId::Image17) || waiting.Shows(ControlId::Image18))
      << waiting.Describe();
  EXPECT_TRUE(waiting.Shows(ControlId::Image22)) << "still updating: " << waiting.Describe();

  // The pad may still be on its way: the judgement gives it until its deadline.
  ASSERT_TRUE(browser.ClickElement("not-back"));
  ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(30))) << View(browser).Describe();
  const PageView failure = View(browser);
  EXPECT_TRUE(failure.Shows(ControlId::Image24));
  EXPECT_TRUE(StartsWith(failure.reason, DetailOf(FailureCause::PadNotBack))) << failure.reason;
  EXPECT_FALSE(failure.findPad);
}

// The page served from an origin the browser grants the loader only, as the chooser would: the pad
// comes back, but the page may not see it, so it never says success on its own. (The browser's
// chooser cannot be answered headless: the question stays open while it is.)
TEST_F(WebStory, APadThePageMayNotSeeIsNeverTakenForSuccess) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_, {.loader = LoaderFor(edition)});
  pad.PlugLoader();
  StaticServer server(PageFolder(), HidGrantPolicy::kLoaderOnlyPort);
  Browser& browser = OpenUrl(server.Url("/index.html"));
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(pad.WaitPadBack(seconds(60)));
  const auto back = Clock::now();
  ASSERT_TRUE(WaitBar(browser, English(kPadQuestionText), seconds(3))) << View(browser).Describe();
  ASSERT_TRUE(browser.ClickElement("find-pad"));  // the chooser opens, and nobody answers it
  std::this_thread::sleep_until(back + seconds(7));
  const PageView waiting = View(browser);
  EXPECT_FALSE(waiting.Shows(ControlId::Image17)) << waiting.Describe();
  EXPECT_FALSE(waiting.Shows(ControlId::Image18)) << waiting.Describe();
  EXPECT_EQ(waiting.bar, English(kPadQuestionText));
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition));

  // The person closes the chooser without choosing (headless, the chooser answers nothing by
  // itself: its answer is given in its place). The page says it could not check the pad, gives
  // no verdict, and offers Find pad again.
  browser.Evaluate("navigator.hid.requestDevice = async () => []");
  ASSERT_TRUE(browser.ClickElement("find-pad"));
  ASSERT_TRUE(WaitBar(browser, English(kPadNotCheckedText), seconds(5)))
      << View(browser).Describe();
  const PageView unchecked = View(browser);
  EXPECT_TRUE(unchecked.findPad) << unchecked.Describe();
  EXPECT_FALSE(unchecked.Shows(ControlId::Image17) || unchecked.Shows(ControlId::Image18))
      << unchecked.Describe();
}

// Both loaders granted (as to a person who pressed Connect twice): the page writes one and leaves
// the other alone. WebHID tells no USB port; the judgement goes by the written loader's own device
// having gone and a pad having arrived after it, so the loader that stayed does not turn the
// update into a failure.
TEST_F(WebStory, TwoLoadersGrantedOneIsWrittenAndJudgedByItsOwnDevice) {
  const EditionProfile& edition = SecondEdition();
  DeskPad one(bed_, {.loader = LoaderFor(edition)});
  DeskPad other(bed_, {.loader = LoaderFor(edition)});
  one.PlugLoader();
  other.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(browser.WaitFor("PadwrightPage.busy", seconds(10))) << View(browser).Describe();
  ASSERT_TRUE(browser.WaitFor("!PadwrightPage.busy", seconds(60))) << View(browser).Describe();
  DeskPad& updated = one.runRequested() ? one : other;
  DeskPad& left = one.runRequested() ? other : one;
  ASSERT_TRUE(updated.runRequested()) << View(browser).Describe();
  EXPECT_TRUE(FlashHoldsTheImage(updated, edition));
  EXPECT_EQ(left.requests(), 0u) << "the other loader was not spoken to";
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
  EXPECT_EQ(View(browser).bar, English(kSuccessText));
}

// A pad on the desk from the start, granted to the page, and the updated pad never back: the pad
// that was there all along is not the one that was updated.
TEST_F(WebStory, APadPresentFromTheStartIsNotTakenForTheUpdatedOne) {
  const EditionProfile& edition = SecondEdition();
  const UsbIdentity gamepad = GamepadIdentity();
  bed_.Plug({gamepad.vendorId, gamepad.productId});
  DeskPad pad(bed_, {.loader = LoaderFor(edition), .padReturn = std::nullopt});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  ASSERT_TRUE(Click(browser, ControlId::BitBtn1));
  ASSERT_TRUE(pad.WaitRunRequested(seconds(60))) << View(browser).Describe();
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition));
  // The page sees a pad, so it does not ask; the one it sees is not the updated one.
  ASSERT_TRUE(
      browser.WaitFor("document.getElementById('find-pad').hidden === false || "
                      "!document.getElementById('Image18').hidden",
                      seconds(45)))
      << View(browser).Describe();
  if (View(browser).findPad) {
    ASSERT_TRUE(browser.ClickElement("not-back"));
  }
  // The updated pad is given until its deadline, 30 s after the run.
  ASSERT_TRUE(WaitShows(browser, ControlId::Image18, seconds(35))) << View(browser).Describe();
  EXPECT_FALSE(View(browser).Shows(ControlId::Image17));
  EXPECT_TRUE(StartsWith(View(browser).reason, DetailOf(FailureCause::PadNotBack)))
      << View(browser).reason;
}

// Update pressed however the person's tools press it: by a script's or an assistive technology's
// activation (element.click(), a click without a pointer), or by a key on the focused button. It
// starts the update, and only once.
struct Activation {
  const char* name;
  const char* key;  // nullptr: element.click()
};

class WebActivation : public WebStory, public ::testing::WithParamInterface<Activation> {};

TEST_P(WebActivation, StartsTheUpdateOnce) {
  const EditionProfile& edition = SecondEdition();
  DeskPad pad(bed_, {.loader = LoaderFor(edition)});
  pad.PlugLoader();
  Browser& browser = OpenPage();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();

  if (GetParam().key == nullptr) {
    browser.Evaluate("document.getElementById('BitBtn1').click()");
  } else {
    ASSERT_EQ(browser.Evaluate("document.activeElement.id"), "BitBtn1");
    browser.PressKey(GetParam().key);
  }
  ASSERT_TRUE(pad.WaitRunRequested(seconds(60))) << View(browser).Describe();
  ASSERT_TRUE(WaitShows(browser, ControlId::Image17, seconds(15))) << View(browser).Describe();
  EXPECT_EQ(pad.RequestsOf(kCmdGetDeviceId), 1u) << "one connect";
  EXPECT_EQ(pad.RequestsOf(kCmdRunAprom), 1u) << "one run";
  EXPECT_TRUE(FlashHoldsTheImage(pad, edition));
}

INSTANTIATE_TEST_SUITE_P(Ways, WebActivation,
                         ::testing::Values(Activation{"ElementClick", nullptr},
                                           Activation{"Enter", "Enter"}, Activation{"Space", " "}),
                         [](const auto& param) { return std::string(param.param.name); });

uid_t NobodyId(gid_t* group) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return 0;
  *group = nobody->pw_gid;
  return nobody->pw_uid;
}

// A browser whose user may not open the loader's node: the page says where, why and what to do,
// as the other windows on Linux do; once the node is open to the user and the pad plugged in
// again, the update can start.
TEST_F(WebStory, ALoaderTheBrowserMayNotOpenShowsTheUdevHint) {
  gid_t group = 0;
  const uid_t nobody = NobodyId(&group);
  if (nobody == 0) GTEST_SKIP() << "no user \"nobody\" to run the browser as";
  BrowserOptions options;
  options.user = std::make_pair(nobody, group);
  DeskPad locked(
      bed_, {.loader = LoaderFor(SecondEdition()), .openToEveryone = true, .lockLoader = true});
  locked.PlugLoader();
  Browser& browser = OpenPage("", options);

  ASSERT_TRUE(
      browser.WaitFor("document.getElementById('hint') && "
                      "!document.getElementById('hint').hidden",
                      seconds(10)))
      << View(browser).Describe() << browser.BrowserLog();
  const PageView waiting = View(browser);
  EXPECT_TRUE(waiting.Shows(ControlId::Image20)) << waiting.Describe();
  EXPECT_FALSE(waiting.Shows(ControlId::BitBtn1));
  EXPECT_EQ(waiting.bar, English(kConnectText));
  EXPECT_TRUE(waiting.connect);
  EXPECT_TRUE(waiting.demo) << "the first screen leads to the demo";
  EXPECT_EQ(waiting.hint.find("webhid:"), std::string::npos) << "no internal id: " << waiting.hint;
  for (const char* words :
       {"70-padwright.rules from this page's folder",
        "sudo cp 70-padwright.rules /etc/udev/rules.d/", "sudo udevadm control --reload"}) {
    EXPECT_NE(waiting.hint.find(words), std::string::npos) << waiting.hint;
  }

  // The hint grows with the zoom.
  const TextSize normal = SizeOfText(browser, "hint");
  Zoom(browser, 2.0);
  ASSERT_TRUE(browser.WaitFor("devicePixelRatio === 2", seconds(5)));
  const TextSize zoomed = SizeOfText(browser, "hint");
  EXPECT_TRUE(normal.drawn && zoomed.drawn);
  EXPECT_GE(zoomed.devicePx, 1.8 * normal.devicePx) << normal.devicePx << " -> " << zoomed.devicePx;
  EXPECT_LE(zoomed.right, browser.Evaluate("innerWidth").get<double>() + 0.5);
  Zoom(browser, 1.0);

  locked.PullLoader();
  DeskPad open(bed_, {.loader = LoaderFor(SecondEdition()), .openToEveryone = true});
  open.PlugLoader();
  ASSERT_TRUE(WaitShows(browser, ControlId::BitBtn1, seconds(10))) << View(browser).Describe();
  EXPECT_TRUE(View(browser).hint.empty());
}

}  // namespace
}  // namespace padwright::web::testing
