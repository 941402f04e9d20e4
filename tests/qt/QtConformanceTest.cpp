// The Qt window holds to the contract every window front holds to. Its input comes the way a
// platform plugin delivers the user's: as window-system events, queued until the event loop
// flushes them (so a loop that excludes user input leaves them waiting), then through Qt's own
// dispatch to the widget under the mouse or with the focus.
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <memory>

#include "app/qt/QtFormWindow.h"
#include "tests/conformance/FormWindowConformance.h"

namespace padwright::conformance {
namespace {

using Async = QWindowSystemInterface::AsynchronousDelivery;

class QtDriver final : public WindowDriver {
 public:
  QtDriver() : window_("Halvern 2nd Edition_V14_20160722") {
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.windowHandle()));
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    clock_.start();
    // The question before closing is a modal box; it is answered once it shows.
    answerer_.setInterval(20);
    QObject::connect(&answerer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      lastQuestion_ = box->text().toStdString();
      if (closeAnswer_) {
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      } else {
        QTest::keyClick(box, Qt::Key_Return);  // the default answer
      }
    });
    answerer_.start();
  }

  FormWindow& window() override { return window_; }
  void SetEvents(FormEvents events) override { window_.SetEvents(std::move(events)); }
  HostSystem expectedHost() const override { return HostSystem::Linux; }

  void Click(ControlId button) override {
    QWindow* w = window_.windowHandle();
    // The window system speaks in device pixels.
    const double ratio = w->devicePixelRatio();
    const QPointF at = QPointF(window_.ToWindow(DesignOf(button).bounds).center()) * ratio;
    const QPointF global = QPointF(w->mapToGlobal(QPoint(0, 0))) * ratio + at;
    QWindowSystemInterface::handleMouseEvent<Async>(w, at, global, Qt::LeftButton, Qt::LeftButton,
                                                    QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Async>(w, at, global, Qt::NoButton, Qt::LeftButton,
                                                    QEvent::MouseButtonRelease);
  }

  void PressKey(Key key) override {
    int code = Qt::Key_Return;
    QString text = QStringLiteral("\r");
    if (key == Key::Space) {
      code = Qt::Key_Space;
      text = QStringLiteral(" ");
    } else if (key == Key::Escape) {
      code = Qt::Key_Escape;
      text = QString(QChar(0x1B));
    }
    QWindow* w = window_.windowHandle();
    QWindowSystemInterface::handleKeyEvent<Async>(w, QEvent::KeyPress, code, Qt::NoModifier, text);
    QWindowSystemInterface::handleKeyEvent<Async>(w, QEvent::KeyRelease, code, Qt::NoModifier,
                                                  text);
  }

  void RequestClose() override {
    QWindowSystemInterface::handleCloseEvent<Async>(window_.windowHandle());
  }
  void AnswerCloseQuestion(bool close) override { closeAnswer_ = close; }
  std::string LastCloseQuestion() override { return lastQuestion_; }

  void Run(Milliseconds ms) override { QTest::qWait(static_cast<int>(ms)); }
  std::uint64_t NowMs() override { return static_cast<std::uint64_t>(clock_.elapsed()); }

  bool Shows(ControlId id) override { return window_.Control(id)->isVisible(); }
  int ProgressShown() override {
    return qobject_cast<QProgressBar*>(window_.Control(ControlId::ProgressBar1))->value();
  }
  // Where the label lays its lines out, in design pixels, as it draws them.
  std::optional<ShownText> Text(TextPlace place) override {
    const QLabel* label = place == TextPlace::Hint ? window_.HintLabel() : window_.FailureLabel();
    if (!label->isVisible() || label->text().isEmpty()) return std::nullopt;
    const double scale = window_.DesignScale();
    const int height = label->heightForWidth(label->width());
    const int lineSpacing = QFontMetrics(label->font()).lineSpacing();
    const QRect at = label->geometry();
    ShownText shown;
    shown.text = label->text().toStdString();
    shown.bounds = Rect{static_cast<int>(std::lround(at.left() / scale)),
                        static_cast<int>(std::lround(at.top() / scale)),
                        static_cast<int>(std::lround(at.width() / scale)),
                        static_cast<int>(std::lround(height / scale))};
    shown.lines = static_cast<int>(std::lround(static_cast<double>(height) / lineSpacing));
    return shown;
  }
  bool Closed() override { return window_.WindowClosed() && !window_.isVisible(); }

 private:
  QtFormWindow window_;
  QElapsedTimer clock_;
  QTimer answerer_;
  bool closeAnswer_ = false;
  std::string lastQuestion_;
};

INSTANTIATE_FORM_WINDOW_CONFORMANCE([] { return std::make_unique<QtDriver>(); });

}  // namespace
}  // namespace padwright::conformance
