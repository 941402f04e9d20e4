// The Qt window alone, under the offscreen platform: its design, the stacking of its buttons as
// clicks through the window find it, its timers, the result pause and closing. Its events go to a
// recorder instead of the wizard.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/qt/PictureLabel.h"
#include "app/qt/QtFormWindow.h"
#include "tests/qt/ScreenCheck.h"

namespace padwright {
namespace {

using testing::CountPixelsNear;
using testing::ShowsPicture;
using testing::ShowsScreen;

constexpr QPoint kButtonPoint{320, 407};  // inside the three buttons' shared bounds

struct Recorder {
  std::vector<TimerId> ticks;
  std::vector<QPoint> clicks;
  std::vector<ControlId> presses;
  int closeRequests = 0;
  int pumps = 0;
  bool closeOnRequest = false;
};

class QtFormWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.SetEvents({
        .timer = [this](TimerId id) { recorder_.ticks.push_back(id); },
        .click = [this](int x, int y) { recorder_.clicks.emplace_back(x, y); },
        .buttonPressed = [this](ControlId id) { recorder_.presses.push_back(id); },
        .closeRequest =
            [this] {
              ++recorder_.closeRequests;
              if (recorder_.closeOnRequest) window_.CloseWindow();
            },
        .pumping = [this] { ++recorder_.pumps; },
    });
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.windowHandle()));
  }

  // Shows exactly the controls listed.
  void ShowOnly(std::initializer_list<ControlId> shown) {
    const std::set<ControlId> keep(shown);
    for (const ControlDesign& c : FormDesign())
      window_.SetControlVisible(c.id, keep.contains(c.id));
  }

  void ClickThroughWindow(QPoint at) {
    QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  }

  QPushButton* Button(ControlId id) { return qobject_cast<QPushButton*>(window_.Control(id)); }

  QtFormWindow window_{"Halvern 2nd Edition_V14_20160722"};
  Recorder recorder_;
};

TEST_F(QtFormWindowTest, IsBuiltFromTheDesign) {
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Halvern 2nd Edition_V14_20160722"));
  EXPECT_EQ(window_.size(), QSize(640, 480));
  EXPECT_EQ(window_.minimumSize(), QSize(640, 480)) << "the window can be resized";
  EXPECT_EQ(window_.maximumSize(), QSize(640, 480)) << "the window can be resized";
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(window_.windowIcon().isNull());
  EXPECT_FALSE(window_.windowIcon().pixmap(32, 32).isNull());

  // Every control at its design place, as a child widget in design order, lowest first.
  const QObjectList children = window_.children();
  int lastIndex = -1;
  for (const ControlDesign& c : FormDesign()) {
    SCOPED_TRACE(std::string(c.name));
    QWidget* w = window_.Control(c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName().toStdString(), c.name);
    EXPECT_EQ(w->geometry(), QRect(c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height));
    const int index = static_cast<int>(children.indexOf(w));
    EXPECT_GT(index, lastIndex) << "out of stacking order";
    lastIndex = index;
    if (c.kind == ControlKind::Picture || c.kind == ControlKind::Strip) {
      const auto* label = qobject_cast<QLabel*>(w);
      ASSERT_NE(label, nullptr);
      const QSize size = label->pixmap().size();
      EXPECT_EQ(size, c.kind == ControlKind::Picture ? QSize(640, 407) : QSize(640, 73));
    }
  }

  auto* bar = qobject_cast<QProgressBar*>(window_.Control(ControlId::ProgressBar1));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 550);
  window_.SetProgressPosition(600);
  EXPECT_EQ(bar->value(), 550);
  window_.SetProgressPosition(-3);
  EXPECT_EQ(bar->value(), 0);
  window_.SetProgressPosition(275);
  EXPECT_EQ(bar->value(), 275);
}

TEST_F(QtFormWindowTest, ButtonsUseABold19PixelSansInTheHighlightColour) {
  for (ControlId id : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
    QPushButton* button = Button(id);
    ASSERT_NE(button, nullptr);
    SCOPED_TRACE(button->text().toStdString());
    const QFontInfo info(button->font());
    EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(info.bold());
    EXPECT_EQ(info.pixelSize(), 19);
    EXPECT_EQ(button->palette().color(QPalette::ButtonText),
              button->palette().color(QPalette::Highlight));
    // The font really has the glyphs: no empty boxes.
    const QFontMetrics metrics(button->font());
    for (QChar ch : button->text()) EXPECT_TRUE(metrics.inFont(ch)) << ch.toLatin1();

    // And they are drawn: the text's colour shows inside the button.
    ShowOnly({id});
    const QImage grab = window_.grab().toImage();
    EXPECT_GT(
        CountPixelsNear(grab, button->geometry(), button->palette().color(QPalette::Highlight)),
        30);
  }
  EXPECT_EQ(Button(ControlId::BitBtn1)->text(), QStringLiteral("Update"));
  EXPECT_EQ(Button(ControlId::BitBtn2)->text(), QStringLiteral("Finished"));
  EXPECT_EQ(Button(ControlId::BitBtn3)->text(), QStringLiteral("Done"));
}

TEST_F(QtFormWindowTest, PicturesAreCompositedOnCream) {
  ShowOnly({ControlId::Image17, ControlId::Image23});
  const QImage success = window_.grab().toImage();
  EXPECT_TRUE(ShowsScreen(success, ControlId::Image17, ControlId::Image23));
  EXPECT_FALSE(ShowsPicture(success, ControlId::Image18));
  EXPECT_FALSE(ShowsPicture(success, ControlId::Image24));

  // Frames that only add to one another are still told apart.
  ShowOnly({ControlId::Image11, ControlId::Image20});
  const QImage step2 = window_.grab().toImage();
  EXPECT_TRUE(ShowsScreen(step2, ControlId::Image11, ControlId::Image20));
  EXPECT_FALSE(ShowsPicture(step2, ControlId::Image10));
  ShowOnly({ControlId::Image10, ControlId::Image20});
  EXPECT_FALSE(ShowsPicture(window_.grab().toImage(), ControlId::Image11));

  // Two pictures at once are not one picture.
  ShowOnly({ControlId::Image12, ControlId::Image17, ControlId::Image20});
  const QImage both = window_.grab().toImage();
  EXPECT_FALSE(ShowsPicture(both, ControlId::Image12));
  EXPECT_FALSE(ShowsPicture(both, ControlId::Image17));
  ShowOnly({});
  const QImage empty = window_.grab().toImage();
  EXPECT_EQ(empty.pixel(5, 5) | 0xFF000000, testing::kCreamRgb);
  EXPECT_EQ(empty.pixel(630, 470) | 0xFF000000, testing::kCreamRgb);
}

// A click at the buttons' shared place, through the window as a user's click comes, lands on the
// topmost visible button and on no other.
TEST_F(QtFormWindowTest, AClickReachesTheTopmostVisibleButtonOnly) {
  struct Case {
    std::vector<ControlId> shown;
    std::optional<ControlId> clicked;
  };
  const std::vector<Case> cases = {
      {{ControlId::BitBtn1}, ControlId::BitBtn1},
      {{ControlId::BitBtn1, ControlId::BitBtn2}, ControlId::BitBtn2},
      {{ControlId::BitBtn1, ControlId::BitBtn3}, ControlId::BitBtn3},
      {{ControlId::BitBtn2, ControlId::BitBtn3}, ControlId::BitBtn3},
      {{ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}, ControlId::BitBtn3},
      {{ControlId::BitBtn1, ControlId::ProgressBar1}, ControlId::BitBtn1},
      {{ControlId::ProgressBar1, ControlId::Image13}, std::nullopt},
      {{}, std::nullopt},
  };
  const std::array buttons{ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shown.size()) + " controls shown");
    // Shown in reverse design order: showing a control never lifts it above another.
    ShowOnly({});
    for (auto it = c.shown.rbegin(); it != c.shown.rend(); ++it)
      window_.SetControlVisible(*it, true);

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (ControlId id : buttons)
      spies.push_back(std::make_unique<QSignalSpy>(Button(id), &QPushButton::clicked));
    recorder_.clicks.clear();

    ClickThroughWindow(kButtonPoint);

    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const bool expected = c.clicked == buttons[i];
      EXPECT_EQ(spies[i]->count(), expected ? 1 : 0) << DesignOf(buttons[i]).name;
    }
    if (c.clicked) {
      ASSERT_EQ(recorder_.clicks.size(), 1u);
      EXPECT_EQ(recorder_.clicks[0], kButtonPoint) << "the click is handed on at its point";
    } else {
      EXPECT_TRUE(recorder_.clicks.empty());
    }
  }
}

// The keyboard presses the default button as a press of that button, never as a click at a
// point; only the default button takes the focus, so Tab cannot reach a button beneath it.
TEST_F(QtFormWindowTest, KeysPressTheDefaultButtonOnly) {
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  struct Case {
    const char* screen;
    std::initializer_list<ControlId> shown;
    std::optional<ControlId> defaultButton;
  };
  const Case cases[] = {
      {"ready", {ControlId::Image13, ControlId::BitBtn1}, ControlId::BitBtn1},
      {"success", {ControlId::Image17, ControlId::BitBtn2}, ControlId::BitBtn2},
      {"Done over Update",
       {ControlId::Image13, ControlId::BitBtn1, ControlId::BitBtn3},
       ControlId::BitBtn3},
      {"updating", {ControlId::Image15, ControlId::ProgressBar1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    recorder_.presses.clear();
    recorder_.clicks.clear();
    ShowOnly(c.shown);
    window_.SetDefaultButton(c.defaultButton);
    for (ControlId id : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
      EXPECT_EQ(Button(id)->isDefault(), c.defaultButton == id) << DesignOf(id).name;
    }
    if (c.defaultButton) {
      EXPECT_EQ(QApplication::focusWidget(), window_.Control(*c.defaultButton));
    }
    // Tab and Backtab keep the focus on the default button.
    QTest::keyClick(window_.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(window_.windowHandle(), Qt::Key_Backtab);
    if (c.defaultButton) {
      EXPECT_EQ(QApplication::focusWidget(), window_.Control(*c.defaultButton));
    }
    QTest::keyClick(window_.windowHandle(), Qt::Key_Return);
    QTest::keyClick(window_.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(window_.windowHandle(), Qt::Key_Space);
    QTest::keyClick(window_.windowHandle(), Qt::Key_A);
    const std::vector<ControlId> expected =
        c.defaultButton ? std::vector<ControlId>(3, *c.defaultButton) : std::vector<ControlId>{};
    EXPECT_EQ(recorder_.presses, expected);
    EXPECT_TRUE(recorder_.clicks.empty()) << "a key press is no click at a point";
  }

  // A button that was hidden while it was the default gets the focus back when it shows again.
  ShowOnly({ControlId::Image13});
  window_.SetDefaultButton(ControlId::BitBtn1);
  window_.SetControlVisible(ControlId::BitBtn1, true);
  EXPECT_EQ(QApplication::focusWidget(), window_.Control(ControlId::BitBtn1));

  // Keys in the result pause are dropped like clicks.
  recorder_.presses.clear();
  QTimer::singleShot(100, &window_, [&] {
    QTest::keyClick(window_.windowHandle(), Qt::Key_Return);
    QTest::keyClick(window_.windowHandle(), Qt::Key_Space);
  });
  window_.ResultPause(400);
  EXPECT_TRUE(recorder_.presses.empty());
  QTest::keyClick(window_.windowHandle(), Qt::Key_Return);
  EXPECT_EQ(recorder_.presses, std::vector<ControlId>{ControlId::BitBtn1});
}

// The reason and the hint: each in its own place, wrapped, in the window's sans at the line
// height, drawn over the pictures without covering a strip's text, and what assistive technology
// reads there. (The change events Qt sends with a new accessible name go nowhere on the offscreen
// platform, which has no accessibility bridge.) Clicks go through them to the buttons.
TEST_F(QtFormWindowTest, TheReasonAndTheHintAreDrawnInTheirPlaces) {
  const QString reason = QStringLiteral(
      "This pad's loader (version 39) is newer than this updater supports. Get a newer "
      "Padwright; updating again with this one cannot help.");
  struct Case {
    const char* name;
    std::initializer_list<ControlId> screen;
    ControlId strip;
    QLabel* label;
    Rect place;
    const char* description;
  };
  const Case cases[] = {
      {"reason under Image24",
       {ControlId::Image18, ControlId::Image24, ControlId::BitBtn3},
       ControlId::Image24,
       window_.FailureLabel(),
       kReasonBounds,
       "Why the update failed"},
      {"reason under Image25",
       {ControlId::Image18, ControlId::Image25, ControlId::BitBtn3},
       ControlId::Image25,
       window_.FailureLabel(),
       kReasonBounds,
       "Why the update failed"},
      {"hint on the waiting screen",
       {ControlId::Image12, ControlId::Image20},
       ControlId::Image20,
       window_.HintLabel(),
       kHintBounds,
       "Why the pad cannot be used yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowOnly(c.screen);
    window_.SetFailureText("");
    window_.SetHintText("");
    const QImage bare = window_.grab().toImage();
    if (c.label == window_.HintLabel()) {
      window_.SetHintText(reason.toStdString());
    } else {
      window_.SetFailureText(reason.toStdString());
    }
    QLabel* line = c.label;
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), reason);
    EXPECT_EQ(line->geometry(), window_.ToWindow(c.place));
    EXPECT_EQ(QFontInfo(line->font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(line->font().pixelSize(), kLineFontHeight);
    EXPECT_TRUE(line->wordWrap());
    EXPECT_GT(line->heightForWidth(line->width()), QFontMetrics(line->font()).lineSpacing())
        << "wrapped onto more than one line";
    EXPECT_LE(line->heightForWidth(line->width()), line->height()) << "the text overflows";
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text(QAccessible::Name), reason);
    EXPECT_EQ(told->text(QAccessible::Description), QString::fromLatin1(c.description));
    EXPECT_EQ(told->role(), QAccessible::StaticText);

    // Drawn in its place, and nowhere else: the strip's text is as it is without it.
    const QImage grab = window_.grab().toImage();
    testing::KeepGrab(grab, c.name);
    const QRect place = window_.ToWindow(c.place);
    EXPECT_GT(CountPixelsNear(grab, place, Qt::black, 160),
              CountPixelsNear(bare, place, Qt::black, 160) + 200)
        << "the text is drawn";
    const QRect stripText(0, std::max(407, place.bottom() + 1), 640,
                          480 - std::max(407, place.bottom() + 1));
    EXPECT_EQ(testing::MaxDifference(grab.copy(stripText), bare.copy(stripText)), 0)
        << "the text covers the strip";
    EXPECT_TRUE(ShowsPicture(grab, c.strip));
  }

  // The wizard hands the reason with the failure strips only (Unit1); empty hides it.
  ShowOnly({ControlId::Image18, ControlId::Image24});
  window_.SetFailureText(reason.toStdString());
  EXPECT_TRUE(window_.FailureLabel()->isVisible());
  window_.SetFailureText("");
  EXPECT_FALSE(window_.FailureLabel()->isVisible());
  QAccessibleInterface* told = QAccessible::queryAccessibleInterface(window_.FailureLabel());
  EXPECT_TRUE(told->state().invisible);
  EXPECT_TRUE(told->text(QAccessible::Name).isEmpty());

  // The hint lies over the buttons' place; a click there still reaches the button.
  ShowOnly({ControlId::Image12, ControlId::Image20, ControlId::BitBtn3});
  window_.SetHintText(reason.toStdString());
  recorder_.clicks.clear();
  ClickThroughWindow(kButtonPoint);
  EXPECT_EQ(recorder_.clicks, std::vector<QPoint>{kButtonPoint});
  window_.SetHintText("");
  EXPECT_FALSE(window_.HintLabel()->isVisible());
}

// The bar is drawn no further than the limit the wizard gives, whatever its position; the
// maximum lifts the limit.
TEST_F(QtFormWindowTest, TheBarIsDrawnNoFurtherThanTheLimit) {
  auto* bar = qobject_cast<QProgressBar*>(window_.Control(ControlId::ProgressBar1));
  ShowOnly({ControlId::Image13, ControlId::Image22, ControlId::ProgressBar1});
  window_.SetProgressPosition(300);
  window_.LimitProgressShown(200);
  EXPECT_EQ(bar->value(), 200);
  window_.SetProgressPosition(540);
  EXPECT_EQ(bar->value(), 200);
  const int fill =
      testing::ProgressFillEnd(window_.grab().toImage(), bar->palette().color(QPalette::Highlight));
  EXPECT_NEAR(fill, 80 + 481 * 200 / 550, 10) << "the drawn bar";
  window_.SetProgressPosition(150);
  EXPECT_EQ(bar->value(), 150);
  window_.LimitProgressShown(kProgressMaximum);
  window_.SetProgressPosition(540);
  EXPECT_EQ(bar->value(), 540);
}

// At each scale (device pixels per design pixel) a picture is drawn from the file of that scale,
// or from the next larger one scaled down to the device pixels it covers; never enlarged from a
// smaller file. A window scaled down to fit its screen draws at less than its screen's ratio.
TEST_F(QtFormWindowTest, PicturesAreDrawnFromTheFileOfTheScaleOrTheNextLarger) {
  struct Case {
    double scale;
    double ratio;  // the screen's device pixel ratio
    double fileScale;
    QSize picture;  // Image13, device pixels
    QSize strip;    // Image21
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0, {640, 407}, {640, 73}},     {1.25, 1.25, 1.5, {800, 509}, {800, 92}},
      {1.5, 1.5, 1.5, {960, 611}, {960, 110}},    {1.75, 1.75, 2.0, {1120, 713}, {1120, 128}},
      {2.0, 2.0, 2.0, {1280, 814}, {1280, 146}},  {2.5, 2.5, 3.0, {1600, 1018}, {1600, 183}},
      {3.0, 3.0, 3.0, {1920, 1221}, {1920, 219}}, {4.0, 4.0, 3.0, {2560, 1628}, {2560, 292}},
      {1.25, 2.0, 1.5, {800, 509}, {800, 92}},    {0.75, 1.0, 1.0, {480, 306}, {480, 55}},
  };
  auto* picture = qobject_cast<PictureLabel*>(window_.Control(ControlId::Image13));
  auto* strip = qobject_cast<PictureLabel*>(window_.Control(ControlId::Image21));
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(strip, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " on a screen of " << c.ratio);
    EXPECT_DOUBLE_EQ(PictureLabel::SourceScale(c.scale), c.fileScale);
    const QPixmap p = picture->PixmapAt(c.scale, c.ratio);
    EXPECT_EQ(p.size(), c.picture);
    EXPECT_DOUBLE_EQ(p.devicePixelRatio(), c.ratio);
    EXPECT_EQ(strip->PixmapAt(c.scale, c.ratio).size(), c.strip);
  }
  // At a scale with its own file the pixels are that file's.
  const QImage own = picture->PixmapAt(2.0, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage file =
      QImage(PADWRIGHT_ASSETS_DIR "/Image13@2x.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_LE(testing::MaxDifference(own, file), 1) << "only the rounding of premultiplied alpha";
}

TEST_F(QtFormWindowTest, TimersTickAtTheirIntervalUntilStopped) {
  window_.SetTimer(TimerId::Timer1, 40, true);
  EXPECT_TRUE(window_.Timer(TimerId::Timer1).isActive());
  EXPECT_EQ(window_.Timer(TimerId::Timer1).interval(), 40);
  EXPECT_FALSE(window_.Timer(TimerId::Timer3).isActive());
  QElapsedTimer clock;
  clock.start();
  QTRY_VERIFY_WITH_TIMEOUT(recorder_.ticks.size() >= 3, 2000);
  EXPECT_GE(clock.elapsed(), 3 * 40 - 5);
  for (TimerId t : recorder_.ticks) EXPECT_EQ(t, TimerId::Timer1);

  window_.SetTimer(TimerId::Timer1, 40, false);
  const std::size_t stopped = recorder_.ticks.size();
  QTest::qWait(200);
  EXPECT_EQ(recorder_.ticks.size(), stopped);

  window_.SetTimer(TimerId::Timer3, 60, true);
  QTRY_VERIFY_WITH_TIMEOUT(recorder_.ticks.size() > stopped, 2000);
  EXPECT_EQ(recorder_.ticks.back(), TimerId::Timer3);
  window_.SetTimer(TimerId::Timer3, 60, false);
}

TEST_F(QtFormWindowTest, ProcessMessagesHandlesPendingEventsAndReturns) {
  bool delivered = false;
  QTimer::singleShot(0, &window_, [&] { delivered = true; });
  window_.ProcessMessages();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(recorder_.pumps, 1);
}

// The pause after a result: painted, but deaf to clicks, keys and close requests, and asleep in
// the event wait rather than spinning. A timer tick that falls into it comes once afterwards.
TEST_F(QtFormWindowTest, ResultPauseKeepsPaintingAndDropsInput) {
  ShowOnly({ControlId::Image17, ControlId::Image23, ControlId::BitBtn2});
  recorder_.closeOnRequest = true;
  // Ticks due at 300 and 600 ms fall into the pause; the next is due at 900.
  window_.SetTimer(TimerId::Timer1, 300, true);

  QImage duringPause;
  bool visibleAfterClose = false;
  QTimer::singleShot(300, &window_, [&] {
    ClickThroughWindow(kButtonPoint);
    QTest::keyClick(window_.windowHandle(), Qt::Key_Space);
    window_.close();
    visibleAfterClose = window_.isVisible();
    duringPause = window_.grab().toImage();
  });

  QElapsedTimer clock;
  clock.start();
  const std::clock_t cpuBefore = std::clock();
  window_.ResultPause(800);
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  const qint64 elapsed = clock.elapsed();

  EXPECT_GE(elapsed, 795);
  EXPECT_LT(elapsed, 3000);
  EXPECT_LT(cpuMs, 250.0) << "the pause should sleep in the event wait";
  EXPECT_FALSE(window_.InResultPause());
  EXPECT_TRUE(recorder_.clicks.empty());
  EXPECT_EQ(recorder_.closeRequests, 0);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_TRUE(window_.isVisible());
  ASSERT_FALSE(duringPause.isNull());
  EXPECT_TRUE(ShowsScreen(duringPause, ControlId::Image17, ControlId::Image23));
  EXPECT_TRUE(recorder_.ticks.empty()) << "no tick inside the pause";

  // The held ticks come with the next round of the event loop, as one (a loaded machine may add
  // the one due at 900 ms).
  QCoreApplication::processEvents();
  EXPECT_GE(recorder_.ticks.size(), 1u);
  EXPECT_LE(recorder_.ticks.size(), 2u);
  window_.SetTimer(TimerId::Timer1, 300, false);

  // Afterwards the window takes input again.
  ClickThroughWindow(kButtonPoint);
  EXPECT_EQ(recorder_.clicks.size(), 1u);
}

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// Inside a transfer the window paints what waits to be painted. A timer that falls due is handed
// on as ever (the wizard decides what a tick inside a transfer does).
TEST_F(QtFormWindowTest, KeepPaintedPaints) {
  ShowOnly({ControlId::Image13, ControlId::Image22});
  PaintCounter counter;
  window_.installEventFilter(&counter);
  window_.SetTimer(TimerId::Timer1, 20, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the tick is due
  window_.update();

  window_.KeepPainted();
  EXPECT_GE(counter.paints, 1) << "not painted";
  EXPECT_EQ(recorder_.ticks, std::vector<TimerId>{TimerId::Timer1});
  EXPECT_EQ(recorder_.pumps, 0) << "KeepPainted is no pump";
  window_.SetTimer(TimerId::Timer1, 20, false);
  window_.removeEventFilter(&counter);
}

TEST_F(QtFormWindowTest, CloseRequestsGoToTheEventsWhichDecide) {
  window_.SetTimer(TimerId::Timer1, 100, true);
  window_.close();
  EXPECT_EQ(recorder_.closeRequests, 1);
  EXPECT_TRUE(window_.isVisible()) << "only CloseWindow closes";
  EXPECT_FALSE(window_.WindowClosed());

  recorder_.closeOnRequest = true;
  window_.close();
  EXPECT_EQ(recorder_.closeRequests, 2);
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(window_.WindowClosed());
  EXPECT_FALSE(window_.Timer(TimerId::Timer1).isActive());
}

TEST_F(QtFormWindowTest, CloseWindowClosesAtOnce) {
  window_.CloseWindow();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(recorder_.closeRequests, 0) << "closing by the program is no request";
}

}  // namespace
}  // namespace padwright
