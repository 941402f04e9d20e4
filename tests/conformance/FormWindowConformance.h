// What every window front must do, whatever toolkit draws it: one table of cases that runs
// against each front's FormWindow through a driver of that front (the headless window, the Qt
// window, the Win32 window under wine). A front's test file gives the driver and instantiates the
// table under the name FormWindowConformance:
//
//   INSTANTIATE_FORM_WINDOW_CONFORMANCE([] { return std::make_unique<MyDriver>(); });
//
// inside namespace padwright::conformance, so that `ctest -N` lists the same case names for every
// front.
//
// The cases talk to the window as the wizard does (FormWindow) and as the user does (the driver's
// input: a click on a button, a key, the close box), and look at what the window shows (the
// driver's view of it). Times are the window's own: the driver runs its event loop for the time
// asked, on a virtual clock or the real one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "app/WindowPolicy.h"
#include "text/Language.h"

namespace padwright::conformance {

enum class Key { Return, Space, Escape };
enum class TextPlace { Hint, Reason };

// A line of plain text as the window shows it.
struct ShownText {
  std::string text;
  Rect bounds;    // where its lines are drawn, in design pixels
  int lines = 1;  // how many lines it takes
};

class WindowDriver {
 public:
  virtual ~WindowDriver() = default;

  // The window under test: created, shown, with the design's controls and no form behind it.
  virtual FormWindow& window() = 0;
  // Where the window's events go from now on.
  virtual void SetEvents(FormEvents events) = 0;
  // The system this front is built for.
  virtual HostSystem expectedHost() const = 0;

  // ---- input as the system delivers it: queued, handled when the window's loop runs ---------
  // A mouse click at the centre of `button`, which is visible.
  virtual void Click(ControlId button) = 0;
  virtual void PressKey(Key key) = 0;
  // The close box (or the window manager's close).
  virtual void RequestClose() = 0;
  // How the next question before closing is answered, as the user would answer it.
  virtual void AnswerCloseQuestion(bool close) = 0;
  // The text of the last question asked; empty when none was.
  virtual std::string LastCloseQuestion() = 0;

  // ---- time -----------------------------------------------------------------------------------
  // Lets the window's event loop run for `ms`, handling what comes.
  virtual void Run(Milliseconds ms) = 0;
  // Milliseconds on the window's clock.
  virtual std::uint64_t NowMs() = 0;

  // ---- what the window shows ------------------------------------------------------------------
  virtual bool Shows(ControlId id) = 0;
  virtual int ProgressShown() = 0;
  virtual std::optional<ShownText> Text(TextPlace place) = 0;
  virtual bool Closed() = 0;
};

using DriverFactory = std::function<std::unique_ptr<WindowDriver>()>;

// What a window handed to its events, in order.
struct Received {
  std::vector<std::string> log;  // "click 320,407", "button BitBtn2", "close", "timer 1"
  int ticks1 = 0;
  int ticks3 = 0;

  FormEvents Events() {
    FormEvents events;
    events.timer = [this](TimerId id) {
      ++(id == TimerId::Timer1 ? ticks1 : ticks3);
      log.push_back(id == TimerId::Timer1 ? "timer 1" : "timer 3");
    };
    events.click = [this](int x, int y) {
      lastClick = {x, y};
      log.push_back("click");
    };
    events.buttonPressed = [this](ControlId button) {
      log.push_back("button " + std::string(DesignOf(button).name));
    };
    events.closeRequest = [this] { log.push_back("close"); };
    return events;
  }
  std::optional<std::pair<int, int>> lastClick;
};

struct ConformanceCase {
  const char* name;
  std::function<void(WindowDriver&)> run;
};

// Cases print by name, so that the lists of every front read alike.
inline void PrintTo(const ConformanceCase& c, std::ostream* os) {
  *os << c.name;
}

inline void HideAll(FormWindow& window) {
  for (const ControlDesign& c : FormDesign()) window.SetControlVisible(c.id, false);
}

inline bool Within(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top &&
         inner.left + inner.width <= outer.left + outer.width &&
         inner.top + inner.height <= outer.top + outer.height;
}

// A reason or a hint as long as the longest the wizard gives.
inline const std::string kLongText =
    "The pad is there but cannot be opened (/dev/hidraw12: Permission denied): the udev rule "
    "gives access to the user at the seat, and this session is not at it (SSH, a service): use "
    "the rule's GROUP= lines, then replug the pad.";

// The hint about a loader that cannot be opened, the longest line the wizard gives, in `say`.
inline std::string LongHint(const text::Language& say) {
  InaccessibleDevice loader;
  loader.where.path = "/dev/hidraw12";
  loader.error.text = "Permission denied";
  return NoAccessHint(loader, HostSystem::Linux, say);
}

inline std::vector<ConformanceCase> ConformanceCases() {
  return {
      {"IsBuiltFromTheDesign",
       [](WindowDriver& d) {
         d.Run(50);
         for (const ControlDesign& c : FormDesign()) {
           if (c.kind == ControlKind::TextBox) continue;  // the HEX text is never shown
           EXPECT_EQ(d.Shows(c.id), c.visible) << c.name;
         }
         EXPECT_FALSE(d.Closed());
       }},
      {"ShowsAndHidesWhatItIsTold",
       [](WindowDriver& d) {
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::Image13, true);
         d.window().SetControlVisible(ControlId::Image21, true);
         d.window().SetControlVisible(ControlId::BitBtn1, true);
         d.Run(50);
         for (const ControlDesign& c : FormDesign()) {
           if (c.kind == ControlKind::TextBox) continue;
           const bool shown = c.id == ControlId::Image13 || c.id == ControlId::Image21 ||
                              c.id == ControlId::BitBtn1;
           EXPECT_EQ(d.Shows(c.id), shown) << c.name;
         }
       }},
      {"AClickOnAButtonReachesTheEventsAtItsPlace",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::BitBtn1, true);
         d.Click(ControlId::BitBtn1);
         d.Run(100);
         ASSERT_TRUE(got.lastClick);
         EXPECT_TRUE(DesignOf(ControlId::BitBtn1)
                         .bounds.Contains(got.lastClick->first, got.lastClick->second));
         // With "Done" on top of it, the click comes at the same place: the wizard decides.
         got.lastClick.reset();
         d.window().SetControlVisible(ControlId::BitBtn3, true);
         d.Click(ControlId::BitBtn3);
         d.Run(100);
         ASSERT_TRUE(got.lastClick);
         EXPECT_TRUE(DesignOf(ControlId::BitBtn3)
                         .bounds.Contains(got.lastClick->first, got.lastClick->second));
       }},
      {"ReturnAndSpacePressTheDefaultButtonOnly",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::BitBtn2, true);
         d.window().SetDefaultButton(ControlId::BitBtn2);
         d.Run(50);
         d.PressKey(Key::Return);
         d.Run(50);
         d.PressKey(Key::Space);
         d.Run(50);
         d.PressKey(Key::Escape);
         d.Run(50);
         EXPECT_EQ(got.log, (std::vector<std::string>{"button BitBtn2", "button BitBtn2"}));
         got.log.clear();
         d.window().SetControlVisible(ControlId::BitBtn2, false);
         d.window().SetDefaultButton(std::nullopt);
         d.Run(50);
         d.PressKey(Key::Return);
         d.Run(50);
         EXPECT_TRUE(got.log.empty()) << "no button, nothing pressed";
       }},
      {"TheProgressBarRunsTo550",
       [](WindowDriver& d) {
         for (int position : {0, 1, 275, 539, 550}) {
           d.window().SetProgressPosition(position);
           d.Run(10);
           EXPECT_EQ(d.ProgressShown(), position);
         }
       }},
      {"TimersTickAtTheirIntervalUntilStopped",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         d.window().SetTimer(TimerId::Timer1, 100, true);
         d.Run(560);
         EXPECT_GE(got.ticks1, 4);
         EXPECT_LE(got.ticks1, 6);
         EXPECT_EQ(got.ticks3, 0);
         d.window().SetTimer(TimerId::Timer1, 100, false);
         const int ticks = got.ticks1;
         d.Run(300);
         EXPECT_EQ(got.ticks1, ticks) << "a stopped timer does not tick";
       }},
      {"ProcessMessagesHandlesWhatIsPendingAndReturns",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::BitBtn1, true);
         d.Run(50);
         d.Click(ControlId::BitBtn1);
         const std::uint64_t before = d.NowMs();
         for (int i = 0; i < 20 && got.log.empty(); ++i) d.window().ProcessMessages();
         EXPECT_EQ(got.log, std::vector<std::string>{"click"});
         EXPECT_LT(d.NowMs() - before, 1000u) << "it handles what is there and returns";
       }},
      {"TheResultPauseKeepsTimeAndDropsInput",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::BitBtn2, true);
         d.window().SetDefaultButton(ControlId::BitBtn2);
         d.Run(50);
         d.Click(ControlId::BitBtn2);
         d.PressKey(Key::Return);
         d.RequestClose();
         const std::uint64_t before = d.NowMs();
         d.window().ResultPause(400);
         EXPECT_GE(d.NowMs() - before, 400u);
         d.Run(100);
         EXPECT_TRUE(got.log.empty()) << "input during the pause is dropped";
         EXPECT_FALSE(d.Closed());
       }},
      {"KeepPaintedHandlesNoInput",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::BitBtn1, true);
         d.Run(50);
         d.Click(ControlId::BitBtn1);
         d.RequestClose();
         d.window().KeepPainted();
         d.window().KeepPainted();
         EXPECT_TRUE(got.log.empty()) << "nothing but painting while a transfer waits";
         d.Run(100);
         EXPECT_NE(std::find(got.log.begin(), got.log.end(), "click"), got.log.end())
             << "what came meanwhile is handled afterwards";
       }},
      {"TheCloseBoxAsksTheEventsAndOnlyCloseWindowCloses",
       [](WindowDriver& d) {
         Received got;
         d.SetEvents(got.Events());
         d.RequestClose();
         d.Run(100);
         EXPECT_EQ(got.log, std::vector<std::string>{"close"});
         EXPECT_FALSE(d.Closed()) << "the wizard decides";
         d.window().CloseWindow();
         d.Run(50);
         EXPECT_TRUE(d.Closed());
       }},
      {"TheReasonShowsInItsPlaceWrapped",
       [](WindowDriver& d) {
         // The wizard hands the reason only while a failure strip shows; the window shows what
         // it is handed.
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::Image24, true);
         d.window().SetFailureText(kLongText);
         d.Run(50);
         const std::optional<ShownText> shown = d.Text(TextPlace::Reason);
         ASSERT_TRUE(shown);
         EXPECT_EQ(shown->text, kLongText);
         EXPECT_GE(shown->lines, 2) << "wrapped, not cut";
         EXPECT_TRUE(Within(shown->bounds, kReasonBounds));
         d.window().SetFailureText("");
         d.Run(50);
         EXPECT_FALSE(d.Text(TextPlace::Reason)) << "empty hides it";
       }},
      {"TranslatedLinesShowWholeInTheirPlaces",
       [](WindowDriver& d) {
         // The longest line in the pseudo-language (40 % longer, accented, in brackets): whole,
         // wrapped within its place. (Japanese, without spaces to break at, is held to the same
         // by the Qt window's screens and the Windows window under a Japanese prefix: wine's
         // prefix of the tests has no Japanese glyphs for the message font and draws boxes.)
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::Image12, true);
         d.window().SetControlVisible(ControlId::Image24, true);
         for (const char* code : {"qps"}) {
           const std::optional<text::Language> say = text::FindLanguage(code);
           ASSERT_TRUE(say) << code;
           const std::string line = LongHint(*say);
           for (TextPlace place : {TextPlace::Hint, TextPlace::Reason}) {
             if (place == TextPlace::Hint) {
               d.window().SetHintText(line);
             } else {
               d.window().SetFailureText(line);
             }
             d.Run(50);
             const std::optional<ShownText> shown = d.Text(place);
             ASSERT_TRUE(shown) << code;
             EXPECT_EQ(shown->text, line) << code;
             EXPECT_GE(shown->lines, 2) << code << ": wrapped, not cut";
             EXPECT_TRUE(
                 Within(shown->bounds, place == TextPlace::Hint ? kHintBounds : kReasonBounds))
                 << code;
           }
         }
         d.window().SetHintText("");
         d.window().SetFailureText("");
       }},
      {"TheHintShowsInItsOwnPlaceWrapped",
       [](WindowDriver& d) {
         HideAll(d.window());
         d.window().SetControlVisible(ControlId::Image12, true);
         d.window().SetControlVisible(ControlId::Image20, true);
         d.window().SetHintText(kLongText);
         d.Run(50);
         const std::optional<ShownText> shown = d.Text(TextPlace::Hint);
         ASSERT_TRUE(shown);
         EXPECT_EQ(shown->text, kLongText);
         EXPECT_GE(shown->lines, 2);
         EXPECT_TRUE(Within(shown->bounds, kHintBounds));
         // The instructions' text begins 23 rows into their strip: the hint ends above it.
         constexpr int kInstructionsTextTop = 407 + 23;
         EXPECT_LE(shown->bounds.top + shown->bounds.height, kInstructionsTextTop)
             << "the hint stays above the instructions";
         d.window().SetHintText("");
         d.Run(50);
         EXPECT_FALSE(d.Text(TextPlace::Hint));
       }},
      {"ClosingDuringAnUpdateAsksAndNoIsTheDefault",
       [](WindowDriver& d) {
         // The question in the window's language, as the wizard hands it.
         const std::optional<text::Language> say = text::FindLanguage("ja");
         ASSERT_TRUE(say);
         const std::string question = (*say)(kCloseDuringUpdateQuestion);
         ASSERT_NE(question, kCloseDuringUpdateQuestion.source);
         d.AnswerCloseQuestion(false);
         EXPECT_FALSE(d.window().ConfirmCloseDuringUpdate(question));
         EXPECT_EQ(d.LastCloseQuestion(), question);
         d.AnswerCloseQuestion(true);
         EXPECT_TRUE(d.window().ConfirmCloseDuringUpdate(question));
       }},
      {"TellsItsSystem",
       [](WindowDriver& d) { EXPECT_EQ(d.window().hostSystem(), d.expectedHost()); }},
  };
}

class FormWindowConformanceTest : public ::testing::TestWithParam<ConformanceCase> {
 public:
  static DriverFactory& Factory() {
    static DriverFactory factory;
    return factory;
  }
};

TEST_P(FormWindowConformanceTest, Holds) {
  ASSERT_TRUE(Factory()) << "the front's test gives its driver";
  const std::unique_ptr<WindowDriver> driver = Factory()();
  GetParam().run(*driver);
}

}  // namespace padwright::conformance

// Instantiates the table for one front; `factory` makes that front's driver.
#define INSTANTIATE_FORM_WINDOW_CONFORMANCE(factory)                                     \
  static const bool padwright_conformance_factory_set = [] {                             \
    ::padwright::conformance::FormWindowConformanceTest::Factory() = (factory);          \
    return true;                                                                         \
  }();                                                                                   \
  INSTANTIATE_TEST_SUITE_P(                                                              \
      FormWindowConformance, FormWindowConformanceTest,                                  \
      ::testing::ValuesIn(::padwright::conformance::ConformanceCases()),                 \
      [](const ::testing::TestParamInfo<::padwright::conformance::ConformanceCase>& p) { \
        return std::string(p.param.name);                                                \
      })
