// The five screens as the Qt window draws them, with the wizard and the engine on the simulated
// pad: each grabbed and compared with the pictures it must show, the buttons' stacking seen
// through the window, the result pause, and the animation while a real-time run pumps.
//
// The stories run the engine on the pad's virtual clock (a whole run takes milliseconds inside
// the click) while the window's timers run in real time, so the animation ticks and the judgement
// five seconds after a run come as they would for a user.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PictureText.h"
#include "app/WindowPolicy.h"
#include "app/qt/PictureLabel.h"
#include "app/qt/QtWizard.h"
#include "app/qt/SimulatedDeviceEvents.h"
#include "editions/EditionProfile.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedBus.h"
#include "tests/qt/ScreenCheck.h"
#include "tests/support/LanguageNamed.h"
#include "tests/support/PrintByName.h"
#include "text/Language.h"

namespace padwright {
namespace {

using testing::KeepGrab;
using testing::MaxDifference;
using testing::ProgressFillEnd;
using testing::ShowsPicture;
using testing::ShowsScreen;

constexpr QPoint kButtonPoint{320, 407};
const QRect kButtonRect{256, 391, 128, 32};

// What each picture and strip tells assistive technology.
const char* const kWaitingPicture = "Firmware Update. The pad and a PC";
const char* const kReadyPicture = "Firmware Update. The PC and the pad joined by the USB cable";
const char* const kSuccessPicture = "Firmware Update. The pad with a green check mark";
const char* const kFailurePicture = "Firmware Update. The pad with a red cross";
const char* const kInstructions =
    "Step1. Press L3 and D-Pad to the right at the same time. Step2. While pressing, connect the "
    "USB to the PC.";
const char* const kDoNotDisconnect = "DO NOT disconnect the USB during update";
const char* const kUpdating = "Updating... Do NOT remove the controller";
const char* const kSuccessful = "Update successful!";
const char* const kUnsuccessful = "Update unsuccessful! Try to restart the process.";

// The visible controls as assistive technology sees them, in the window's order: "role: name",
// and for the progress bar its value.
std::vector<std::string> AccessibleView(QWidget& window) {
  std::vector<std::string> view;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
  if (root == nullptr) return view;
  for (int i = 0; i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (child == nullptr || child->state().invisible) continue;
    std::string line;
    switch (child->role()) {
      case QAccessible::Graphic:
        line = "picture: ";
        break;
      case QAccessible::StaticText:
        line = "text: ";
        break;
      case QAccessible::Button:
        line = "button: ";
        break;
      case QAccessible::ProgressBar:
        line = "progress: ";
        break;
      default:
        line = "other: ";
        break;
    }
    line += child->text(QAccessible::Name).toStdString();
    if (QAccessibleValueInterface* value = child->valueInterface()) {
      line += " = " + value->currentValue().toString().toStdString() + " of " +
              value->maximumValue().toString().toStdString();
    }
    view.push_back(line);
  }
  return view;
}

std::string Picture(const char* name) {
  return std::string("picture: ") + name;
}

class QtScreensTest : public ::testing::Test {
 protected:
  explicit QtScreensTest(sim::ClockMode mode = sim::ClockMode::Virtual)
      : pad_(std::make_unique<sim::SimulatedBus>(mode)) {}

  void Create(const text::Language& language = {}) {
    wizard_ = std::make_unique<QtWizard>(
        *pad_, edition_, GamepadIdentity(), language,
        [this](DeviceEventSource::Registration r, DeviceEventSource::Deliver d) {
          return std::make_unique<SimulatedDeviceEvents>(*pad_, std::move(r), std::move(d));
        });
    ASSERT_NE(wizard_->notifications(), nullptr);
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window().windowHandle()));
  }

  QtFormWindow& window() { return wizard_->window(); }
  TForm1& form() { return wizard_->form(); }

  // Lets the window see what the pad notified.
  void Deliver() { wizard_->events().Sync(); }
  void AdvanceBy(Milliseconds ms) { pad_->AdvanceTo(pad_->Now() + ms); }

  QImage Grab() { return window().grab().toImage(); }

  // A user's click at the buttons' shared place, through the window.
  void ClickButtons() {
    QTest::mouseClick(window().windowHandle(), Qt::LeftButton, Qt::NoModifier, kButtonPoint);
  }

  // The grab shows `button`'s face in the buttons' place: it is the one on top.
  ::testing::AssertionResult ButtonOnTop(const QImage& grab, ControlId button) {
    const QRect inner = kButtonRect.adjusted(3, 3, -3, -3);
    const QImage face =
        window().Control(button)->grab().toImage().copy(inner.translated(-kButtonRect.topLeft()));
    const int diff = MaxDifference(grab.copy(inner), face);
    if (diff <= 16) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << DesignOf(button).name << " is not the button on top (difference " << diff << ")";
  }

  // The progress bar's fill ends where its value puts it.
  void ExpectProgressDrawn(const QImage& grab) {
    auto* bar = qobject_cast<QProgressBar*>(window().Control(ControlId::ProgressBar1));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), form().progress());
    const int expectedEnd = 80 + 481 * bar->value() / 550;
    const int end = ProgressFillEnd(grab, bar->palette().color(QPalette::Highlight));
    EXPECT_NEAR(end, expectedEnd, 10) << "value " << bar->value();
  }

  // Runs `action` once inside the next result pause, then waits for the pause to end.
  void DuringNextResultPause(const std::function<void()>& action, int timeoutMs) {
    bool seen = false;
    QTimer probe;
    probe.setInterval(50);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (seen || !window().InResultPause()) return;
      seen = true;
      action();
    });
    probe.start();
    QTRY_VERIFY_WITH_TIMEOUT(seen && !window().InResultPause(), timeoutMs);
  }

  const EditionProfile& edition_ = SecondEdition();
  std::unique_ptr<sim::SimulatedBus> pad_;
  std::unique_ptr<QtWizard> wizard_;
};

// Waiting, ready, updating and success: the road of one good update.
TEST_F(QtScreensTest, WaitingReadyUpdatingSuccess) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity(), pad_->Now() + 1000);
  Create();

  // Waiting: the pad with the PC tower and the instructions, then the animation's frames.
  const QImage waiting = Grab();
  KeepGrab(waiting, "waiting");
  EXPECT_TRUE(ShowsScreen(waiting, ControlId::Image12, ControlId::Image20));
  EXPECT_EQ(AccessibleView(window()),
            (std::vector<std::string>{Picture(kWaitingPicture), Picture(kInstructions)}));
  EXPECT_FALSE(window().Control(ControlId::BitBtn1)->isVisible());
  EXPECT_EQ(window().Timer(TimerId::Timer1).interval(), 800);
  QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image10), 2000);
  EXPECT_TRUE(ShowsScreen(Grab(), ControlId::Image10, ControlId::Image20));
  QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image11), 2000);
  EXPECT_TRUE(ShowsScreen(Grab(), ControlId::Image11, ControlId::Image20));

  // The pad arrives in loader mode: ready, with "Update".
  AdvanceBy(1000);
  Deliver();
  const QImage ready = Grab();
  KeepGrab(ready, "ready");
  EXPECT_TRUE(ShowsScreen(ready, ControlId::Image13, ControlId::Image21));
  EXPECT_TRUE(window().Control(ControlId::BitBtn1)->isVisible());
  EXPECT_TRUE(ButtonOnTop(ready, ControlId::BitBtn1));
  EXPECT_EQ(AccessibleView(window()),
            (std::vector<std::string>{Picture(kReadyPicture), Picture(kDoNotDisconnect),
                                      "button: Update"}));
  EXPECT_FALSE(window().Timer(TimerId::Timer1).isActive());

  // "Update": the whole run happens inside the click.
  ClickButtons();
  ASSERT_NE(pad_->loader(), nullptr);
  EXPECT_TRUE(pad_->loader()->runRequested());
  EXPECT_EQ(wizard_->run().reportedChecksum(), edition_.expectedChecksum);
  EXPECT_TRUE(form().ResultPending());
  const QImage ranThrough = Grab();
  EXPECT_TRUE(ShowsScreen(ranThrough, ControlId::Image13, ControlId::Image22));
  EXPECT_FALSE(window().Control(ControlId::BitBtn1)->isVisible());
  EXPECT_GT(form().progress(), 500);
  ExpectProgressDrawn(ranThrough);
  EXPECT_EQ(AccessibleView(window()),
            (std::vector<std::string>{
                Picture(kReadyPicture), Picture(kUpdating),
                "progress: Update progress = " + std::to_string(form().progress()) + " of 550"}));

  // The updating animation goes on until the judgement, at the waiting screen's 800 ms.
  QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image15), 3000);
  const QImage updating = Grab();
  KeepGrab(updating, "updating");
  EXPECT_TRUE(ShowsScreen(updating, ControlId::Image15, ControlId::Image22));
  ExpectProgressDrawn(updating);
  QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image16), 2000);
  EXPECT_TRUE(ShowsScreen(Grab(), ControlId::Image16, ControlId::Image22));

  // The pad comes back as a gamepad; five seconds after the run the success screen.
  AdvanceBy(3000);
  Deliver();
  QImage success;
  bool stillOpen = false;
  std::vector<std::string> successView;
  DuringNextResultPause(
      [&] {
        success = Grab();
        successView = AccessibleView(window());
        // Deaf for four seconds: neither "Finished" nor the close box does anything.
        ClickButtons();
        window().close();
        stillOpen = window().isVisible() && !form().closed();
      },
      12000);
  ASSERT_FALSE(success.isNull());
  KeepGrab(success, "success");
  EXPECT_TRUE(ShowsScreen(success, ControlId::Image17, ControlId::Image23));
  EXPECT_TRUE(ButtonOnTop(success, ControlId::BitBtn2));
  EXPECT_FALSE(window().Control(ControlId::ProgressBar1)->isVisible());
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(successView, (std::vector<std::string>{Picture(kSuccessPicture), Picture(kSuccessful),
                                                   "button: Finished"}));
  EXPECT_FALSE(window().FailureLabel()->isVisible()) << "no reason after a success";

  // "Finished" ends the program.
  ClickButtons();
  EXPECT_TRUE(form().closed());
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(wizard_->notifications(), nullptr) << "unregistered";
}

// A loader this user cannot open: the waiting screen keeps its instructions and its animation and
// adds the hint in its own place above them, naming the node and the fix; once the pad is plugged
// in again with access, the ready screen comes and the hint goes.
TEST_F(QtScreensTest, ALoaderWithoutAccessIsNamedAboveTheInstructionsUntilItOpens) {
  sim::LoaderConfig config;
  config.enciphered = edition_.enciphered;
  const sim::DeviceKey locked = pad_->PlugLoader(config);
  pad_->SetRefuseOpen(locked, true);
  Create();

  const QImage waiting = Grab();
  KeepGrab(waiting, "waiting-no-access");
  EXPECT_TRUE(ShowsScreen(waiting, ControlId::Image12, ControlId::Image20));
  EXPECT_FALSE(window().Control(ControlId::BitBtn1)->isVisible());
  QLabel* line = window().HintLabel();
  ASSERT_TRUE(line->isVisible());
  const std::string hint = line->text().toStdString();
  EXPECT_EQ(hint, form().hintText());
  EXPECT_NE(hint.find(pad_->Device(locked)->path), std::string::npos) << hint;
  EXPECT_NE(hint.find("70-padwright.rules"), std::string::npos) << hint;
  EXPECT_EQ(line->geometry(), window().ToWindow(kHintBounds));
  EXPECT_LE(line->heightForWidth(line->width()), line->height()) << "the hint fits its place";
  // The hint is drawn, above the instructions' text (which begins 23 rows into the strip).
  const QRect place = line->geometry();
  line->setVisible(false);
  const QImage bare = Grab();
  line->setVisible(true);
  const QImage shown = Grab();
  EXPECT_GT(MaxDifference(shown.copy(place), bare.copy(place)), 64);
  const QRect instructions(0, 407 + 23, 640, 480 - 407 - 23);
  EXPECT_EQ(MaxDifference(shown.copy(instructions), bare.copy(instructions)), 0)
      << "the hint is drawn over the instructions";
  EXPECT_EQ(AccessibleView(window()),
            (std::vector<std::string>{Picture(kWaitingPicture), Picture(kInstructions),
                                      "text: " + hint}));
  QAccessibleInterface* told = QAccessible::queryAccessibleInterface(line);
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->text(QAccessible::Description), QStringLiteral("Why the pad cannot be used yet"));

  // The animation's ticks show and hide the strips; the line stays.
  QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image10), 2000);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(), hint);

  // The rule installed, the pad plugged in again: the ready screen, without the line.
  pad_->Unplug(locked);
  pad_->PlugLoader(config);
  Deliver();
  EXPECT_TRUE(ShowsScreen(Grab(), ControlId::Image13, ControlId::Image21));
  EXPECT_TRUE(window().Control(ControlId::BitBtn1)->isVisible());
  EXPECT_FALSE(line->isVisible());
  EXPECT_EQ(form().hintText(), "");
  EXPECT_EQ(AccessibleView(window()),
            (std::vector<std::string>{Picture(kReadyPicture), Picture(kDoNotDisconnect),
                                      "button: Update"}));
}

// The failure screen, and "Done" covering "Update" when the pad comes back in loader mode.
TEST_F(QtScreensTest, FailureScreenAndDoneCoveringUpdate) {
  sim::ApplyScenario(*pad_, "no-return", edition_, GamepadIdentity());
  Create();
  EXPECT_TRUE(ShowsScreen(Grab(), ControlId::Image13, ControlId::Image21));

  ClickButtons();
  EXPECT_TRUE(pad_->loader()->runRequested());
  // The loader leaves and the pad never returns: past its deadline by the first look.
  AdvanceBy(kPadReturnDeadlineMs);
  Deliver();

  QImage failure;
  std::vector<std::string> failureView;
  DuringNextResultPause(
      [&] {
        failure = Grab();
        failureView = AccessibleView(window());
      },
      12000);
  ASSERT_FALSE(failure.isNull());
  KeepGrab(failure, "failure");
  EXPECT_TRUE(ShowsScreen(failure, ControlId::Image18, ControlId::Image24));
  EXPECT_TRUE(ButtonOnTop(failure, ControlId::BitBtn3));
  // Why, on the line under the strip, in words the form chose.
  ASSERT_FALSE(form().failureText().empty());
  const QString reason = QString::fromStdString(form().failureText());
  EXPECT_TRUE(window().FailureLabel()->isVisible());
  EXPECT_EQ(window().FailureLabel()->text(), reason);
  EXPECT_EQ(failureView,
            (std::vector<std::string>{Picture(kFailurePicture), Picture(kUnsuccessful),
                                      "button: Done", "text: " + reason.toStdString()}));

  // The pad plugged in loader mode again: the ready picture, "Update" beneath "Done".
  sim::LoaderConfig config;
  config.enciphered = edition_.enciphered;
  pad_->PlugLoader(config);
  Deliver();
  const QImage again = Grab();
  KeepGrab(again, "ready-beneath-done");
  EXPECT_TRUE(ShowsScreen(again, ControlId::Image13, ControlId::Image21));
  EXPECT_TRUE(window().Control(ControlId::BitBtn1)->isVisible());
  EXPECT_TRUE(ButtonOnTop(again, ControlId::BitBtn3));
  EXPECT_FALSE(window().FailureLabel()->isVisible()) << "the reason belongs to the failure screen";

  // The click lands on "Done": the program ends and the new loader hears nothing.
  ClickButtons();
  EXPECT_TRUE(form().closed());
  EXPECT_FALSE(window().isVisible());
  ASSERT_NE(pad_->loader(), nullptr);
  EXPECT_EQ(pad_->loader()->requestsHandled(), 0u);
}

// A loader newer than the updater: no retry can mend that, so the failure screen comes straight
// after the run, without the judgement's five seconds, under the strip without "Try to restart the
// process." and with a reason that does not suggest it either.
// A pad slower than the first look: the updating screen stays, with the line that says why,
// until the pad is back.
TEST_F(QtScreensTest, TheUpdatingScreenSaysItWaitsForASlowPad) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity());
  pad_->SetPadReturn(GamepadIdentity(), 12000);
  Create();
  ClickButtons();
  ASSERT_TRUE(pad_->loader()->runRequested());
  AdvanceBy(3000);
  Deliver();
  QTRY_VERIFY_WITH_TIMEOUT(form().waitingForPad(), 8000);
  QLabel* line = window().HintLabel();
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(), kWaitingForPadLine.source);
  EXPECT_TRUE(window().Control(ControlId::Image22)->isVisible());
  EXPECT_FALSE(window().Control(ControlId::BitBtn3)->isVisible());
  KeepGrab(Grab(), "waiting-for-the-pad");

  AdvanceBy(10000);  // the pad arrives
  bool success = false;
  DuringNextResultPause([&] { success = window().Control(ControlId::Image17)->isVisible(); }, 8000);
  EXPECT_TRUE(success);
  EXPECT_FALSE(window().HintLabel()->isVisible());
}

TEST_F(QtScreensTest, ALoaderTooNewFailsAtOnceWithoutSuggestingARetry) {
  sim::ApplyScenario(*pad_, "v39", edition_, GamepadIdentity());
  Create();
  QImage failure;
  std::string reason;
  qint64 shownAfter = -1;
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(0, &window(), [this] { ClickButtons(); });
  DuringNextResultPause(
      [&] {
        shownAfter = clock.elapsed();
        failure = Grab();
        reason = window().FailureLabel()->text().toStdString();
      },
      8000);
  ASSERT_FALSE(failure.isNull());
  EXPECT_LT(shownAfter, 1000) << "the failure screen came " << shownAfter << " ms after the press";
  KeepGrab(failure, "failure-v39");
  EXPECT_TRUE(ShowsScreen(failure, ControlId::Image18, ControlId::Image25));
  EXPECT_TRUE(ButtonOnTop(failure, ControlId::BitBtn3));
  EXPECT_EQ(reason, form().failureText());
  EXPECT_NE(reason.find("39"), std::string::npos) << reason;
  for (const char* retry : {"Try", "try", "restart", "Restart"}) {
    EXPECT_EQ(reason.find(retry), std::string::npos) << reason;
  }
}

class QtRealTimeTest : public QtScreensTest {
 protected:
  QtRealTimeTest() : QtScreensTest(sim::ClockMode::RealTime) {}
};

// At a real pad's speed the run pumps the window's events: the animation and the progress bar
// move while it programs.
TEST_F(QtRealTimeTest, UpdatingScreenMovesDuringTheRun) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity());
  Create();

  struct Sample {
    QImage grab;
    int progress = 0;
  };
  std::vector<Sample> samples;
  QTimer sampler;
  sampler.setInterval(350);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (form().running()) samples.push_back({Grab(), form().progress()});
  });
  sampler.start();

  QElapsedTimer clock;
  clock.start();
  ClickButtons();
  const qint64 runMs = clock.elapsed();
  sampler.stop();
  EXPECT_TRUE(pad_->loader()->runRequested());
  EXPECT_GT(runMs, 1000) << "a run at a real pad's speed takes seconds";
  ASSERT_GE(samples.size(), 4u);

  std::set<ControlId> frames;
  int lastFill = -1;
  for (const Sample& s : samples) {
    EXPECT_TRUE(ShowsPicture(s.grab, ControlId::Image22));
    for (ControlId frame : {ControlId::Image13, ControlId::Image15, ControlId::Image16})
      if (ShowsPicture(s.grab, frame)) frames.insert(frame);
    const int fill = ProgressFillEnd(
        s.grab, window().Control(ControlId::ProgressBar1)->palette().color(QPalette::Highlight));
    EXPECT_GE(fill, lastFill) << "the bar never goes back";
    lastFill = fill;
  }
  EXPECT_TRUE(frames.contains(ControlId::Image15)) << "the light chevron was never seen";
  EXPECT_TRUE(frames.contains(ControlId::Image16)) << "the dark chevron was never seen";
  EXPECT_GT(samples.back().progress, samples.front().progress + 100);

  window().close();
  EXPECT_TRUE(form().closed());
}

// The whole road by keyboard: Return on the ready screen runs the update, keys in the result pause
// do nothing, Return on the result screen ends the program.
TEST_F(QtScreensTest, ReturnRunsTheUpdateAndClosesTheResult) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity());
  Create();
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  ASSERT_EQ(QApplication::focusWidget(), window().Control(ControlId::BitBtn1));

  QTest::keyClick(window().windowHandle(), Qt::Key_Return);
  ASSERT_NE(pad_->loader(), nullptr);
  EXPECT_TRUE(pad_->loader()->runRequested());
  EXPECT_EQ(wizard_->run().reportedChecksum(), edition_.expectedChecksum);

  AdvanceBy(3000);
  Deliver();
  bool openAfterKeys = false;
  DuringNextResultPause(
      [&] {
        QTest::keyClick(window().windowHandle(), Qt::Key_Return);
        QTest::keyClick(window().windowHandle(), Qt::Key_Space);
        openAfterKeys = window().isVisible() && !form().closed();
      },
      12000);
  EXPECT_TRUE(openAfterKeys) << "keys in the result pause are ignored";
  ASSERT_TRUE(form().IsVisible(ControlId::Image17));
  EXPECT_EQ(QApplication::focusWidget(), window().Control(ControlId::BitBtn2));

  QTest::keyClick(window().windowHandle(), Qt::Key_Return);
  EXPECT_TRUE(form().closed());
  EXPECT_FALSE(window().isVisible());
}

// The failure screen is left by Return however the run failed (a success: above): a failure shown
// at once, and the pad pulled out mid-update (the waiting screen comes up while the run ends,
// then the judgement shows the failure).
class QtResultByReturn : public QtScreensTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QtResultByReturn, ReturnPressesTheResultButton) {
  sim::ApplyScenario(*pad_, GetParam(), edition_, GamepadIdentity());
  Create();
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  QTest::keyClick(window().windowHandle(), Qt::Key_Return);
  AdvanceBy(3000);
  Deliver();
  QTRY_VERIFY_WITH_TIMEOUT(
      (form().IsVisible(ControlId::BitBtn2) || form().IsVisible(ControlId::BitBtn3)) &&
          !window().InResultPause(),
      12000);
  const ControlId shown =
      form().IsVisible(ControlId::BitBtn2) ? ControlId::BitBtn2 : ControlId::BitBtn3;
  EXPECT_EQ(QApplication::focusWidget(), window().Control(shown));
  QTest::keyClick(window().windowHandle(), Qt::Key_Return);
  EXPECT_TRUE(form().closed());
  EXPECT_FALSE(window().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, QtResultByReturn, ::testing::Values("v39", "unplug"),
                         [](const auto& param) { return std::string(param.param); });

// Closing while the pad is written, at a real pad's speed: the window asks (Return takes the
// default, "No") and the run goes on to the success screen; or "Yes" ends the run, the loader is
// told to start the firmware, and the window goes once the run has stopped.
using testsupport::PrintTo;

struct CloseAnswerCase {
  const char* name;
  bool closeAnyway;
};

class QtCloseDuringUpdate : public QtRealTimeTest,
                            public ::testing::WithParamInterface<CloseAnswerCase> {};

TEST_P(QtCloseDuringUpdate, AsksAndDoesWhatTheAnswerSays) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity());
  Create();

  bool requested = false;
  int progressAtRequest = -1;
  QString question;
  bool noIsDefault = false;
  bool windowShownWhileAsked = false;
  bool shownUntilTheRunStopped = true;
  QTimer closer;
  closer.setInterval(100);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (requested || !form().programming() || form().progress() < 200) return;
    requested = true;
    progressAtRequest = form().progress();
    window().close();  // the close box: the question is modal, this returns once it is answered
  });
  QTimer answerer;
  answerer.setInterval(100);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    answerer.stop();
    question = box->text();
    noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
    windowShownWhileAsked = window().isVisible();
    if (GetParam().closeAnyway) {
      box->button(QMessageBox::Yes)->click();
    } else {
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  QTimer visibility;
  visibility.setInterval(10);
  QObject::connect(&visibility, &QTimer::timeout, [&] {
    if (form().running() && !window().isVisible()) shownUntilTheRunStopped = false;
  });
  closer.start();
  answerer.start();
  visibility.start();

  ClickButtons();  // returns when the run does
  ASSERT_TRUE(requested) << "the run was over before it could be closed";
  EXPECT_GE(progressAtRequest, 200);
  EXPECT_EQ(question.toStdString(), kCloseDuringUpdateQuestion.source);
  EXPECT_TRUE(noIsDefault);
  EXPECT_TRUE(windowShownWhileAsked);
  EXPECT_TRUE(shownUntilTheRunStopped);
  ASSERT_NE(pad_->loader(), nullptr);
  EXPECT_TRUE(pad_->loader()->runRequested()) << "the loader was told to start the firmware";

  if (GetParam().closeAnyway) {
    EXPECT_TRUE(form().closed());
    EXPECT_TRUE(window().WindowClosed());
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(wizard_->notifications(), nullptr) << "unregistered";
    EXPECT_LT(form().progress(), 500) << "the run was cut short";
  } else {
    EXPECT_FALSE(form().closed());
    EXPECT_TRUE(window().isVisible());
    EXPECT_GT(form().progress(), 500) << "the whole image was written";
    EXPECT_EQ(wizard_->run().reportedChecksum(), edition_.expectedChecksum);
    QTRY_VERIFY_WITH_TIMEOUT(form().IsVisible(ControlId::Image17), 12000);
    QTRY_VERIFY_WITH_TIMEOUT(!window().InResultPause(), 6000);
    window().close();
    EXPECT_TRUE(form().closed()) << "after the run, closing asks nothing";
    EXPECT_FALSE(window().isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, QtCloseDuringUpdate,
                         ::testing::Values(CloseAnswerCase{"No", false},
                                           CloseAnswerCase{"Yes", true}),
                         [](const ::testing::TestParamInfo<CloseAnswerCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace padwright

// ---- the window in the person's language ---------------------------------------------------

namespace padwright {
namespace {

// A text of the pseudo-language: whole, in the brackets of one message from its first character
// to its last (a message's placeholders may hold whole messages of their own); two texts glued
// side by side close the first bracket before the end.
::testing::AssertionResult Bracketed(const QString& text) {
  int depth = 0;
  bool whole = text.startsWith(QLatin1Char('['));
  for (qsizetype i = 0; whole && i < text.size(); ++i) {
    if (text[i] == QLatin1Char('[')) ++depth;
    if (text[i] == QLatin1Char(']') && --depth == 0) whole = i == text.size() - 1;
  }
  if (whole && depth == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not one whole text: " << text.toStdString();
}

// The texts of the screen shown, as the window draws them: the visible buttons' captions, the
// hint, the reason, and the progress bar's name; each fits its place.
std::vector<QString> ShownTexts(QtFormWindow& window) {
  std::vector<QString> texts;
  for (ControlId id : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
    auto* button = qobject_cast<QPushButton*>(window.Control(id));
    if (button == nullptr || !button->isVisible()) continue;
    texts.push_back(button->text());
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8)
        << "the caption is cut: " << button->text().toStdString();
  }
  for (QLabel* line : {window.HintLabel(), window.FailureLabel()}) {
    if (!line->isVisible()) continue;
    texts.push_back(line->text());
    EXPECT_LE(line->heightForWidth(line->width()), line->height())
        << "the line is cut: " << line->text().toStdString();
  }
  auto* bar = qobject_cast<QProgressBar*>(window.Control(ControlId::ProgressBar1));
  if (bar != nullptr && bar->isVisible()) texts.push_back(bar->accessibleName());
  return texts;
}

// The pseudo-language on the ready, updating and success screens: every text the window shows
// went through the catalogue whole, and fits.
TEST_F(QtScreensTest, ThePseudoLanguageOnTheReadyUpdatingAndSuccessScreens) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity());
  Create(testing::LanguageNamed("qps"));
  std::vector<QString> ready = ShownTexts(window());
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(Bracketed(ready[0]));
  ClickButtons();
  for (const QString& text : ShownTexts(window())) EXPECT_TRUE(Bracketed(text));
  AdvanceBy(3000);
  Deliver();
  std::vector<QString> success;
  DuringNextResultPause([&] { success = ShownTexts(window()); }, 12000);
  ASSERT_EQ(success.size(), 1u) << "\"Finished\"";
  EXPECT_TRUE(Bracketed(success[0]));
}

// The pseudo-language on the waiting screen (the pad plugged in normally: the hint says how to
// bring it up in update mode) and on the failure screen (the reason and "Done").
TEST_F(QtScreensTest, ThePseudoLanguageOnTheWaitingAndFailureScreens) {
  sim::ApplyScenario(*pad_, "v39", edition_, GamepadIdentity(), pad_->Now() + 1000);
  pad_->PlugGamepad(GamepadIdentity());
  Create(testing::LanguageNamed("qps"));
  const std::vector<QString> waiting = ShownTexts(window());
  ASSERT_EQ(waiting.size(), 1u) << "the hint";
  EXPECT_TRUE(Bracketed(waiting[0]));
  AdvanceBy(1000);
  Deliver();
  std::vector<QString> failure;
  QTimer::singleShot(0, &window(), [this] { ClickButtons(); });
  DuringNextResultPause([&] { failure = ShownTexts(window()); }, 8000);
  ASSERT_EQ(failure.size(), 2u) << "\"Done\" and the reason";
  for (const QString& text : failure) EXPECT_TRUE(Bracketed(text));
}

// Every language's button captions fit the buttons.
TEST(QtWindowLanguages, EveryCaptionFitsItsButton) {
  for (const text::Language& say : text::AvailableLanguages()) {
    QtFormWindow window("caption", say);
    for (ControlId id : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
      auto* button = qobject_cast<QPushButton*>(window.Control(id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text().toStdString(), CaptionIn(id, say));
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8)
          << say.code() << ": " << button->text().toStdString();
    }
  }
}

// Japanese with its pictures, where the build rendered them: the waiting, failure and success
// screens show the language's pictures, named in its words (PADWRIGHT_QT_GRABS keeps them).
class QtJapaneseScreens : public QtScreensTest {
 protected:
  void SetUp() override {
    const QString pictures = QStringLiteral(PADWRIGHT_BUILT_PICTURES);
    if (!QFileInfo::exists(pictures + QStringLiteral("/ja/Image10.png"))) {
      GTEST_SKIP() << "the pictures in Japanese are not rendered (" << pictures.toStdString()
                   << ")";
    }
    // The system's data folders as an installed program finds them: padwright/pictures/ja.
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(QDir(data_.path()).mkpath(QStringLiteral("padwright")));
    ASSERT_TRUE(QFile::link(pictures, data_.path() + QStringLiteral("/padwright/pictures")));
    saved_ = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", data_.path().toLocal8Bit());
  }
  void TearDown() override { qputenv("XDG_DATA_DIRS", saved_); }

  void ExpectJapanesePictures() {
    const text::Language ja = testing::LanguageNamed("ja");
    for (const ControlDesign& c : FormDesign()) {
      auto* picture = qobject_cast<PictureLabel*>(window().Control(c.id));
      if (picture == nullptr || !picture->isVisible()) continue;
      EXPECT_TRUE(picture->inLanguage()) << c.name;
      EXPECT_EQ(picture->accessibleName().toStdString(), PictureName(c.id, ja)) << c.name;
    }
  }

  QTemporaryDir data_;
  QByteArray saved_;
};

TEST_F(QtJapaneseScreens, WaitingAndSuccess) {
  sim::ApplyScenario(*pad_, "success", edition_, GamepadIdentity(), pad_->Now() + 1000);
  Create(testing::LanguageNamed("ja"));
  ASSERT_FALSE(LanguagePictureFolder(testing::LanguageNamed("ja")).isEmpty());
  KeepGrab(Grab(), "ja-waiting");
  ExpectJapanesePictures();
  AdvanceBy(1000);
  Deliver();
  KeepGrab(Grab(), "ja-ready");
  ExpectJapanesePictures();
  EXPECT_EQ(ShownTexts(window()), std::vector<QString>{QStringLiteral("更新")});
  ClickButtons();
  AdvanceBy(3000);
  Deliver();
  QImage success;
  DuringNextResultPause(
      [&] {
        success = Grab();
        ExpectJapanesePictures();
        EXPECT_EQ(ShownTexts(window()), std::vector<QString>{QStringLiteral("完了")});
      },
      12000);
  KeepGrab(success, "ja-success");
}

TEST_F(QtJapaneseScreens, Failure) {
  sim::ApplyScenario(*pad_, "no-return", edition_, GamepadIdentity());
  Create(testing::LanguageNamed("ja"));
  ClickButtons();
  AdvanceBy(kPadReturnDeadlineMs);
  Deliver();
  QImage failure;
  std::vector<QString> texts;
  DuringNextResultPause(
      [&] {
        failure = Grab();
        texts = ShownTexts(window());
        ExpectJapanesePictures();
      },
      12000);
  KeepGrab(failure, "ja-failure");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], QStringLiteral("閉じる"));
  EXPECT_EQ(texts[1].toStdString(), form().failureText());
  EXPECT_TRUE(texts[1].contains(QStringLiteral("コントローラー"))) << "in Japanese";
}

}  // namespace
}  // namespace padwright
