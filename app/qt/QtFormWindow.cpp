#include "app/qt/QtFormWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWindow>
#include <algorithm>
#include <utility>

// The pictures and the icon are compiled into this library; a static library has to register its
// resources itself. Q_INIT_RESOURCE must be used outside any namespace.
static void InitPictureResources() {
  Q_INIT_RESOURCE(pictures);
}

namespace padwright {

namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect ToQRect(const Rect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

// While it lives, the window is in its result pause and sees every event of the application.
class PauseScope {
 public:
  PauseScope(QObject& filter, bool& pausing) : filter_(filter), pausing_(pausing) {
    pausing_ = true;
    QCoreApplication::instance()->installEventFilter(&filter_);
  }
  ~PauseScope() {
    QCoreApplication::instance()->removeEventFilter(&filter_);
    pausing_ = false;
  }
  PauseScope(const PauseScope&) = delete;
  PauseScope& operator=(const PauseScope&) = delete;

 private:
  QObject& filter_;
  bool& pausing_;
};

}  // namespace

// ---- FormButton -----------------------------------------------------------------------------

FormButton::FormButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

QPoint FormButton::ClickPoint() const {
  return fromMouse_ ? releasePoint_ : geometry().center();
}

void FormButton::mouseReleaseEvent(QMouseEvent* event) {
  releasePoint_ = mapToParent(event->position().toPoint());
  fromMouse_ = true;
  QPushButton::mouseReleaseEvent(event);
}

void FormButton::keyPressEvent(QKeyEvent* event) {
  fromMouse_ = false;
  QPushButton::keyPressEvent(event);
}

// ---- QtFormWindow ---------------------------------------------------------------------------

QString QtFormWindow::SansFamily() {
  // "MS Sans Serif" is a Windows bitmap font; DejaVu Sans (fonts-dejavu-core) is the sans family
  // a Debian desktop always has.
  for (const char* family : {"DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(family))) return QString::fromLatin1(family);
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QtFormWindow::QtFormWindow(std::string_view caption, QWidget* parent) : QWidget(parent) {
  InitPictureResources();

  // A dialog-style frame with the close box only, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQString(caption));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icon/padwright-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  setFixedSize(kClientWidth, kClientHeight);
  move(kFormLeft, kFormTop);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(kCreamRgb));
  setPalette(palette);
  setAutoFillBackground(true);

  QFont font(SansFamily());
  font.setPixelSize(11);
  setFont(font);

  QFont buttonFont(SansFamily());
  buttonFont.setPixelSize(kButtonFontHeight);
  buttonFont.setBold(true);

  for (const ControlDesign& c : FormDesign()) {
    QWidget* control = nullptr;
    switch (c.kind) {
      case ControlKind::Picture:
      case ControlKind::Strip: {
        auto* label = new QLabel(this);
        label->setPixmap(QPixmap(ToQString(":/pictures/" + std::string(c.name) + ".png")));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        control = label;
        break;
      }
      case ControlKind::ProgressBar: {
        progressBar_ = new QProgressBar(this);
        progressBar_->setRange(0, kProgressMaximum);
        progressBar_->setValue(0);
        progressBar_->setTextVisible(false);
        control = progressBar_;
        break;
      }
      case ControlKind::Button: {
        auto* button = new FormButton(ToQString(c.caption), this);
        button->setFont(buttonFont);
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, p.color(QPalette::Highlight));
        button->setPalette(p);
        connect(button, &QPushButton::clicked, this, [this, button] { OnButtonClicked(button); });
        control = button;
        break;
      }
      case ControlKind::TextBox: {
        auto* memo = new QPlainTextEdit(this);
        memo->setReadOnly(true);
        control = memo;
        break;
      }
    }
    control->setObjectName(ToQString(c.name));
    control->setGeometry(ToQRect(c.bounds));
    control->setVisible(c.visible);
    controls_.push_back(control);
  }
  // The design's stacking order, lowest first: each control goes on top of those before it.
  for (QWidget* control : controls_) control->raise();

  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    QTimer& t = timers_[TimerIndex(id)];
    t.setTimerType(Qt::PreciseTimer);
    connect(&t, &QTimer::timeout, this, [this, id] { OnTimeout(id); });
  }
}

QtFormWindow::~QtFormWindow() = default;

void QtFormWindow::SetEvents(FormEvents events) {
  events_ = std::move(events);
}

void QtFormWindow::SetControlVisible(ControlId id, bool visible) {
  controls_[DesignIndex(id)]->setVisible(visible);
}

void QtFormWindow::SetProgressPosition(int position) {
  progressBar_->setValue(std::clamp(position, 0, kProgressMaximum));
}

void QtFormWindow::SetTimer(TimerId id, Milliseconds interval, bool enabled) {
  QTimer& t = timers_[TimerIndex(id)];
  t.setInterval(static_cast<int>(std::max<Milliseconds>(interval, 1)));
  if (enabled && !closing_) {
    t.start();
  } else {
    t.stop();
  }
}

void QtFormWindow::ProcessMessages() {
  if (events_.pumping) events_.pumping();
  QCoreApplication::processEvents();
}

void QtFormWindow::RepaintNow() {
  repaint();
}

void QtFormWindow::ResultPause(Milliseconds ms) {
  std::array<bool, 2> missed{};
  {
    const PauseScope scope(*this, pausing_);
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Ticks that fall into the pause are held back and come once afterwards, as they would
    // after a thread that blocked.
    for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
      connect(&timers_[TimerIndex(id)], &QTimer::timeout, &loop,
              [&missed, id] { missed[TimerIndex(id)] = true; });
    }
    done.start(static_cast<int>(ms));
    loop.exec();
  }
  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    if (!missed[TimerIndex(id)]) continue;
    QTimer::singleShot(0, this, [this, id] {
      if (timers_[TimerIndex(id)].isActive()) OnTimeout(id);
    });
  }
}

void QtFormWindow::KeepPainted() {
  if (keepingPainted_) return;
  keepingPainted_ = true;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::ExcludeSocketNotifiers);
  keepingPainted_ = false;
  // What was held back comes once the transfer has let go, at the next message processing.
  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    if (!std::exchange(heldTicks_[TimerIndex(id)], false)) continue;
    QTimer::singleShot(0, this, [this, id] {
      if (timers_[TimerIndex(id)].isActive()) OnTimeout(id);
    });
  }
  if (std::exchange(heldClose_, false)) {
    QTimer::singleShot(0, this, [this] {
      if (!closing_ && !pausing_ && events_.closeRequest) events_.closeRequest();
    });
  }
}

void QtFormWindow::CloseWindow() {
  if (closing_) return;
  closing_ = true;
  for (QTimer& t : timers_) t.stop();
  // Inside closeEvent this changes nothing: the close that is under way is accepted there.
  close();
}

QWidget* QtFormWindow::Control(ControlId id) const {
  return controls_[DesignIndex(id)];
}

const QTimer& QtFormWindow::Timer(TimerId id) const {
  return timers_[TimerIndex(id)];
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  if (pausing_) return;
  if (keepingPainted_) {
    heldClose_ = true;
    return;
  }
  if (events_.closeRequest) events_.closeRequest();
  if (closing_) event->accept();
}

bool QtFormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!pausing_ || !IsUserInput(event->type())) return false;
  if (watched == this || watched == static_cast<QObject*>(windowHandle())) return true;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  return widget != nullptr && isAncestorOf(widget);
}

void QtFormWindow::OnButtonClicked(FormButton* button) {
  if (pausing_ || closing_) return;
  const QPoint at = button->ClickPoint();
  if (events_.click) events_.click(at.x(), at.y());
}

void QtFormWindow::OnTimeout(TimerId id) {
  if (pausing_ || closing_) return;
  if (keepingPainted_) {
    heldTicks_[TimerIndex(id)] = true;
    return;
  }
  if (events_.timer) events_.timer(id);
}

}  // namespace padwright
