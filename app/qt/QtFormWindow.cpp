#include "app/qt/QtFormWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <string_view>
#include <utility>

#include "app/PictureText.h"
#include "app/qt/PictureLabel.h"
#include "app/qt/WindowPlacement.h"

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

// The line under the strip: below the strip's text (its ink ends at row 465) to the window's
// bottom edge.
const QRect kTextLineBounds{0, 466, kClientWidth, kClientHeight - 466};

bool IsPressKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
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

void FormButton::mouseReleaseEvent(QMouseEvent* event) {
  releasePoint_ = mapToParent(event->position().toPoint());
  QPushButton::mouseReleaseEvent(event);
}

void FormButton::keyPressEvent(QKeyEvent* event) {
  if (!IsPressKey(event->key()) ||
      (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier) {
    QPushButton::keyPressEvent(event);
    return;
  }
  event->accept();
  if (!event->isAutoRepeat()) emit keyPressed();
}

void FormButton::keyReleaseEvent(QKeyEvent* event) {
  if (!IsPressKey(event->key())) {
    QPushButton::keyReleaseEvent(event);
    return;
  }
  event->accept();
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
        auto* label = new PictureLabel(ToQString(":/pictures/" + std::string(c.name)), this);
        // What it shows, for assistive technology.
        label->setAccessibleName(ToQString(PictureText(c.id)));
        control = label;
        break;
      }
      case ControlKind::ProgressBar: {
        progressBar_ = new QProgressBar(this);
        progressBar_->setRange(0, kProgressMaximum);
        progressBar_->setValue(0);
        progressBar_->setTextVisible(false);
        progressBar_->setAccessibleName(QStringLiteral("Update progress"));
        control = progressBar_;
        break;
      }
      case ControlKind::Button: {
        auto* button = new FormButton(ToQString(c.caption), this);
        button->setFont(buttonFont);
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, p.color(QPalette::Highlight));
        button->setPalette(p);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, button] { OnButtonClicked(button); });
        connect(button, &FormButton::keyPressed, this, [this, id = c.id] { OnButtonKey(id); });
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

  lineLabel_ = new QLabel(this);
  lineLabel_->setObjectName(QStringLiteral("FailureText"));
  lineLabel_->setGeometry(kTextLineBounds);
  lineLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lineLabel_->setTextFormat(Qt::PlainText);
  lineLabel_->setVisible(false);
  lineLabel_->raise();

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
  QWidget* control = controls_[DesignIndex(id)];
  control->setVisible(visible);
  if (visible && defaultButton_ == id) control->setFocus(Qt::OtherFocusReason);
  // The reason belongs to the failure screen.
  if (id == ControlId::Image24) ShowLine();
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

void QtFormWindow::SetDefaultButton(std::optional<ControlId> button) {
  defaultButton_ = button;
  for (ControlId id : {ControlId::BitBtn1, ControlId::BitBtn2, ControlId::BitBtn3}) {
    auto* b = static_cast<FormButton*>(Control(id));
    const bool isDefault = button == id;
    b->setDefault(isDefault);
    b->setAutoDefault(isDefault);
    b->setFocusPolicy(isDefault ? Qt::StrongFocus : Qt::NoFocus);
    if (!isDefault && b->hasFocus()) b->clearFocus();
  }
  if (button) Control(*button)->setFocus(Qt::OtherFocusReason);
}

void QtFormWindow::SetFailureText(std::string_view text) {
  failureText_ = ToQString(text);
  ShowLine();
}

void QtFormWindow::SetHintText(std::string_view text) {
  hintText_ = ToQString(text);
  ShowLine();
}

void QtFormWindow::ShowLine() {
  const bool failure = Control(ControlId::Image24)->isVisibleTo(this);
  const QString& line = failure ? failureText_ : hintText_;
  QString description;
  if (!line.isEmpty()) {
    description = failure ? QStringLiteral("Why the update failed")
                          : QStringLiteral("Why the pad cannot be used yet");
  }
  // Setting the accessible name and description sends assistive technology their change events
  // (NameChanged, DescriptionChanged), so a screen reader hears the new line.
  if (lineLabel_->accessibleName() != line) lineLabel_->setAccessibleName(line);
  if (lineLabel_->accessibleDescription() != description) {
    lineLabel_->setAccessibleDescription(description);
  }
  lineLabel_->setText(line);
  lineLabel_->setVisible(!line.isEmpty());
}

QString QtFormWindow::CloseQuestion() {
  return QStringLiteral(
      "An update is in progress. Closing now leaves the pad without working firmware until it is "
      "updated again. Close anyway?");
}

bool QtFormWindow::ConfirmCloseDuringUpdate() {
  QMessageBox box(QMessageBox::Question, windowTitle(), CloseQuestion(),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtFormWindow::setVisible(bool visible) {
  if (visible && !placed_) {
    placed_ = true;
    PlaceOnScreen();
  }
  QWidget::setVisible(visible);
}

void QtFormWindow::PlaceOnScreen() {
  const QPoint design(kFormLeft, kFormTop);
  QScreen* screen = QGuiApplication::screenAt(design);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QSize frame = size();
  if (const QWindow* handle = windowHandle()) {
    const QMargins margins = handle->frameMargins();
    frame = frame.grownBy(margins);
  }
  move(PlaceFrame(design, frame, screen->availableGeometry()));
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

void QtFormWindow::OnButtonKey(ControlId id) {
  if (pausing_ || closing_) return;
  if (events_.buttonPressed) events_.buttonPressed(id);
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
