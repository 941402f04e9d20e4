/*
 * Builds the form out of Qt widgets from the design table and turns clicks, keys, timeouts and
 * close requests into calls of the FormEvents callbacks. Positions are kept in design pixels;
 * PlaceOnScreen works out designScale_ from the screen, and LayOut applies it to the controls,
 * fonts and text lines. Two flags gate what comes in: pausing_ during a result pause and closing_
 * once the window is to close. Several methods run the event loop themselves, so callbacks can
 * arrive before such a call returns.
 */
#include "app/qt/QtFormWindow.h"

#include <QAbstractEventDispatcher>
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
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/PictureText.h"
#include "app/WindowPolicy.h"
#include "app/qt/PictureLabel.h"
#include "text/Message.h"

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

// Added before rounding down, so that a product just short of a whole number keeps its pixel: 100
// * 0.29 is 28.999999999999996 in a double and would otherwise give 28 instead of 29.
constexpr double kEpsilon = 1e-6;

// A length of the design at the window's scale, rounded down so that nothing grows past its
// place.
int Scaled(int design, double scale) {
  return static_cast<int>(std::floor(design * scale + kEpsilon));
}

// A label of plain text, wrapped to its width, that clicks go through.
QLabel* MakeTextLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setVisible(false);
  return label;
}

// Shows `text` on `label`, or hides it when empty. Setting the accessible name and description
// sends assistive technology their change events, so a screen reader hears the new text.
void ShowText(QLabel* label, const QString& text, const QString& description) {
  // Compared first, so that setting the same text again sends no change event and is not read out
  // twice.
  if (label->accessibleName() != text) label->setAccessibleName(text);
  // An empty text takes the description away too, so the hidden label keeps no explanation of a
  // line that is gone.
  const QString told = text.isEmpty() ? QString() : description;
  if (label->accessibleDescription() != told) label->setAccessibleDescription(told);
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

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
  // Both references must outlive the scope. The flag is set before the filter goes in, because
  // eventFilter lets everything through while it is false; the destructor undoes the two in
  // reverse order.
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
  // Stored before the base class runs, because that emits clicked and OnButtonClicked then asks
  // for this point. It is in the parent's coordinates, the same ones the design bounds are scaled
  // to.
  releasePoint_ = mapToParent(event->position().toPoint());
  QPushButton::mouseReleaseEvent(event);
}

void FormButton::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out so that Enter on the number pad counts as a press. With another
  // modifier, such as Ctrl+Enter, the key is left to QPushButton.
  if (!IsPressKey(event->key()) ||
      (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier) {
    QPushButton::keyPressEvent(event);
    return;
  }
  event->accept();
  // A held key presses once: its repeats are accepted, so that they travel no further, but emit
  // nothing.
  if (!event->isAutoRepeat()) emit keyPressed();
}

// Swallows the release of a press key whatever its modifiers, as the press has already done the
// work in keyPressEvent. QPushButton would otherwise handle the release of Space as part of a
// click.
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

// Returns an empty string for English, and also when no data folder holds pictures for the
// language. The constructor then hands PictureLabel an empty language stem, which makes it use the
// built-in pictures.
QString LanguagePictureFolder(const text::Language& language) {
  if (language.english()) return {};
  return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                QStringLiteral("padwright/pictures/") + ToQString(language.code()),
                                QStandardPaths::LocateDirectory);
}

QtFormWindow::QtFormWindow(std::string_view caption, const text::Language& language,
                           QWidget* parent)
    : QWidget(parent), language_(language) {
  InitPictureResources();
  const QString pictures = LanguagePictureFolder(language);

  // A dialog-style frame with the close box only, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQString(caption));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icon/padwright-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(kCreamRgb));
  setPalette(palette);
  setAutoFillBackground(true);

  for (const ControlDesign& c : FormDesign()) {
    QWidget* control = nullptr;
    switch (c.kind) {
      case ControlKind::Picture:
      case ControlKind::Strip: {
        const QString name = ToQString(c.name);
        auto* label =
            new PictureLabel(QStringLiteral(":/pictures/") + name,
                             pictures.isEmpty() ? QString() : pictures + '/' + name, this);
        // What it shows, for assistive technology: the words of the picture drawn.
        label->setAccessibleName(ToQString(label->inLanguage() ? PictureName(c.id, language)
                                                               : std::string(PictureText(c.id))));
        control = label;
        break;
      }
      case ControlKind::ProgressBar: {
        progressBar_ = new QProgressBar(this);
        progressBar_->setRange(0, kProgressMaximum);
        progressBar_->setValue(0);
        progressBar_->setTextVisible(false);
        progressBar_->setAccessibleName(ToQString(language(text::Msg("Update progress"))));
        control = progressBar_;
        break;
      }
      case ControlKind::Button: {
        auto* button = new FormButton(ToQString(CaptionIn(c.id, language)), this);
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, p.color(QPalette::Highlight));
        button->setPalette(p);
        // No button takes the focus or the Enter key until SetDefaultButton chooses one.
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        // The id is copied into the lambda, since c is a reference that ends with the loop's
        // round. The button is a child of this window, so the pointer holds as long as the
        // connection can fire.
        connect(button, &QPushButton::clicked, this,
                [this, button, id = c.id] { OnButtonClicked(button, id); });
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
    control->setVisible(c.visible);
    // The position in controls_ must match DesignIndex, by which Control and SetControlVisible
    // look a control up. So each design entry adds exactly one widget, in table order, and a new
    // ControlKind needs a case above that sets control.
    controls_.push_back(control);
  }
  // The design's stacking order, lowest first: each control goes on top of those before it.
  for (QWidget* control : controls_) control->raise();

  hintDescription_ = ToQString(language(text::Msg("Why the pad cannot be used yet")));
  reasonDescription_ = ToQString(language(text::Msg("Why the update failed")));
  hintLabel_ = MakeTextLabel(this, QStringLiteral("HintText"));
  reasonLabel_ = MakeTextLabel(this, QStringLiteral("FailureText"));
  hintLabel_->raise();
  reasonLabel_->raise();
  // Needs the controls and both text labels to exist. The scale is still the initial one here;
  // PlaceOnScreen lays out again when the window is first shown.
  LayOut();
  move(kFormLeft, kFormTop);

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

// Scales the edges and takes the width from their difference, so neighbours that touch in the
// design still touch. At scale 0.5, left 3 and width 5 give edges 1 and 4, a width of 3, and a
// neighbour starting at 8 begins at 4. Scaling the width by itself would give 2 and leave a gap.
QRect QtFormWindow::ToWindow(const Rect& r) const {
  const int left = Scaled(r.left, designScale_);
  const int top = Scaled(r.top, designScale_);
  return QRect(left, top, Scaled(r.left + r.width, designScale_) - left,
               Scaled(r.top + r.height, designScale_) - top);
}

void QtFormWindow::LayOut() {
  const auto fontOf = [this](int designPixels, bool bold) {
    QFont font(SansFamily());
    // QFont takes no pixel size below 1, which a strongly reduced window could otherwise reach.
    font.setPixelSize(std::max(1, Scaled(designPixels, designScale_)));
    font.setBold(bold);
    return font;
  };
  setFixedSize(Scaled(kClientWidth, designScale_), Scaled(kClientHeight, designScale_));
  setFont(fontOf(11, false));
  for (const ControlDesign& c : FormDesign()) {
    QWidget* control = Control(c.id);
    control->setGeometry(ToWindow(c.bounds));
    if (auto* picture = qobject_cast<PictureLabel*>(control)) picture->SetDesignScale(designScale_);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QFont font = fontOf(kButtonFontHeight, true);
      const QString caption = button->text();
      // The room is the button's scaled width less the margin on both sides: a 60 pixel wide
      // button at scale 0.5 with a margin of 4 becomes 30 wide and leaves 30 - 2 * 2 = 26. The
      // measuring lambda works on a copy of the font, so trying heights leaves the real one alone
      // until the result is set.
      font.setPixelSize(FittedCaptionHeight(
          font.pixelSize(), ToWindow(c.bounds).width() - 2 * Scaled(kCaptionMargin, designScale_),
          [&font, &caption](int height) {
            QFont at(font);
            at.setPixelSize(height);
            return QFontMetrics(at).horizontalAdvance(caption);
          }));
      button->setFont(font);
    }
  }
  for (QLabel* label : {hintLabel_, reasonLabel_}) label->setFont(fontOf(kLineFontHeight, false));
  hintLabel_->setGeometry(ToWindow(kHintBounds));
  reasonLabel_->setGeometry(ToWindow(kReasonBounds));
}

void QtFormWindow::SetControlVisible(ControlId id, bool visible) {
  QWidget* control = controls_[DesignIndex(id)];
  control->setVisible(visible);
  // A default button chosen while it was hidden gets the keyboard when it appears.
  if (visible && defaultButton_ == id) control->setFocus(Qt::OtherFocusReason);
}

void QtFormWindow::SetProgressPosition(int position) {
  position_ = position;
  ShowProgress();
}

void QtFormWindow::LimitProgressShown(int position) {
  shownLimit_ = position;
  ShowProgress();
}

void QtFormWindow::ShowProgress() {
  // The limit holds back what is drawn without losing the position. With position 7 and limit 4
  // the bar shows 4; raising the limit to 10 shows 7 with no new position, provided the maximum is
  // that large.
  progressBar_->setValue(std::clamp(std::min(position_, shownLimit_), 0, kProgressMaximum));
}

void QtFormWindow::SetTimer(TimerId id, Milliseconds interval, bool enabled) {
  QTimer& t = timers_[TimerIndex(id)];
  // A QTimer with interval 0 fires on each round of the event loop, so the shortest interval is 1
  // ms.
  t.setInterval(static_cast<int>(std::max<Milliseconds>(interval, 1)));
  // Enabling a running timer starts its interval afresh. Once the window is closing no timer
  // starts again, whatever the form still asks for.
  if (enabled && !closing_) {
    t.start();
  } else {
    t.stop();
  }
}

void QtFormWindow::ProcessMessages() {
  // The hook runs before the queue is handled, so what it delivers comes ahead of the waiting
  // events.
  if (events_.pumping) events_.pumping();
  QCoreApplication::processEvents();
}

void QtFormWindow::RepaintNow() {
  repaint();
}

// Waits in a loop of its own, so painting goes on while eventFilter drops input to the window. The
// form's timers keep running, but OnTimeout ignores them; here they are just noted. A 100 ms timer
// that fires about ten times in a pause of one second is noted once and made up for once.
void QtFormWindow::ResultPause(Milliseconds ms) {
  std::array<bool, 2> missed{};
  {
    // The inner block ends the pause before the missed timeouts are queued, and destroying the
    // loop drops the connections made to it.
    const PauseScope scope(*this, pausing_);
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
      connect(&timers_[TimerIndex(id)], &QTimer::timeout, &loop,
              [&missed, id] { missed[TimerIndex(id)] = true; });
    }
    done.start(static_cast<int>(ms));
    loop.exec();
  }
  for (TimerId id : {TimerId::Timer1, TimerId::Timer3}) {
    if (!missed[TimerIndex(id)]) continue;
    // Queued rather than called, so that the caller of the pause finishes first. By then the form
    // may have stopped the timer, hence the check that it is still active.
    QTimer::singleShot(0, this, [this, id] {
      if (timers_[TimerIndex(id)].isActive()) OnTimeout(id);
    });
  }
}

void QtFormWindow::KeepPainted() {
  // Paint events and timers are still handled here, so a timer callback can run before this
  // returns. User input and socket events stay queued for the main loop.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::ExcludeSocketNotifiers);
  // Input left waiting is taken up by the next round of the event loop only once the loop is
  // woken: without this it would wait for the next event from the window system.
  if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher()) {
    dispatcher->wakeUp();
  }
}

void QtFormWindow::CloseWindow() {
  if (closing_) return;
  // Set before close(), because closeEvent accepts at once when it finds the flag and would
  // otherwise ask the form again. It also makes a second call return early.
  closing_ = true;
  for (QTimer& t : timers_) t.stop();
  // Inside closeEvent this changes nothing: the close that is under way is accepted there.
  close();
}

// Gives one button the Enter key and the focus and takes both from the other two. With no value
// the comparison is false for all three, so none stays default. The cast relies on the design
// listing these ids as buttons, which the constructor builds as FormButton.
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
  ShowText(reasonLabel_, ToQString(text), reasonDescription_);
}

void QtFormWindow::SetHintText(std::string_view text) {
  ShowText(hintLabel_, ToQString(text), hintDescription_);
}

bool QtFormWindow::ConfirmCloseDuringUpdate(std::string_view question) {
  QMessageBox box(QMessageBox::Question, windowTitle(), ToQString(question),
                  QMessageBox::Yes | QMessageBox::No, this);
  // Translators: the answers of the close question; "&" marks the key that answers it.
  box.button(QMessageBox::Yes)->setText(ToQString(language_(text::Msg("&Yes"))));
  box.button(QMessageBox::No)->setText(ToQString(language_(text::Msg("&No"))));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  // Runs its own event loop until answered, so timers and other events still reach the window
  // meanwhile. Escape counts as No.
  return box.exec() == QMessageBox::Yes;
}

void QtFormWindow::setVisible(bool visible) {
  // Places the window on the first showing; hiding and showing it again leaves it where the user
  // moved it.
  if (visible && !placed_) {
    placed_ = true;
    // The native window first: its frame is then known where the system tells it before mapping.
    create();
    PlaceOnScreen();
  }
  QWidget::setVisible(visible);
}

void QtFormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager tells the frame it drew around the window only once it is mapped: placed
  // again with it, so that the title bar is on the screen too.
  const QWindow* handle = windowHandle();
  // PlaceOnScreen records the margins before it moves the window, so the move event it causes
  // finds them equal and the placing does not repeat itself.
  if (placed_ && handle != nullptr && handle->frameMargins() != placedMargins_) PlaceOnScreen();
}

void QtFormWindow::PlaceOnScreen() {
  // The design's place is in device pixels: the screen that holds it, else the primary one.
  QScreen* screen = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens()) {
    const double r = s->devicePixelRatio();
    const QRect g = s->geometry();
    // Qt gives a screen's geometry in logical pixels, so it is multiplied by that screen's own
    // ratio before the test.
    if (QRectF(g.x() * r, g.y() * r, g.width() * r, g.height() * r).contains(kFormLeft, kFormTop)) {
      screen = s;
      break;
    }
  }
  // With no screen at all the window keeps the scale and place from the constructor.
  if (screen == nullptr) return;
  const double ratio = screen->devicePixelRatio();
  const auto device = [ratio](int logical) {
    return static_cast<int>(std::lround(logical * ratio));
  };
  QMargins margins;
  if (const QWindow* handle = windowHandle()) margins = handle->frameMargins();
  placedMargins_ = margins;
  const QRect free = screen->availableGeometry();
  const WindowGeometry placed = PlaceWindow(
      ratio,
      {device(margins.left()), device(margins.top()), device(margins.right()),
       device(margins.bottom())},
      Rect{device(free.x()), device(free.y()), device(free.width()), device(free.height())});
  // PlaceWindow answers in device pixels per design pixel, while Qt applies the ratio itself, so
  // the ratio is divided out. At ratio 1.5, a returned scale of 1.5 gives 1.0, and a window
  // reduced to 1.2 gives 0.8. The upper bound of 1 keeps a rounding error from enlarging the
  // layout.
  designScale_ = std::min(1.0, placed.scale / ratio);
  LayOut();
  // For a top-level window move() sets the corner of the frame, which is what placed.frame holds.
  // A left edge at device pixel 100 with ratio 1.5 becomes 66.
  move(static_cast<int>(std::floor(placed.frame.left / ratio)),
       static_cast<int>(std::floor(placed.frame.top / ratio)));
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
  // Refused unless the form agrees. The closeRequest callback may call CloseWindow before it
  // returns; that sets closing_, and the same event is then accepted. During a result pause the
  // request is dropped without asking.
  event->ignore();
  if (pausing_) return;
  if (events_.closeRequest) events_.closeRequest();
  if (closing_) event->accept();
}

bool QtFormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!pausing_ || !IsUserInput(event->type())) return false;
  // Returning true swallows the event. Input arrives at the native window before Qt passes it to a
  // widget, so that object is checked as well as this one.
  if (watched == this || watched == static_cast<QObject*>(windowHandle())) return true;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  // Controls inside this window are blocked too. isAncestorOf is false for a widget in another
  // window, so a separate dialog keeps its input.
  return widget != nullptr && isAncestorOf(widget);
}

void QtFormWindow::OnButtonClicked(FormButton* button, ControlId id) {
  if (pausing_ || closing_) return;
  // In design pixels, inside the button that took the click whatever the rounding of a scale.
  const QPoint at = button->ClickPoint();
  const Rect& b = DesignOf(id).bounds;
  // Rounding can put a click just outside the design bounds. A button at design left 11 and scale
  // 0.8 is drawn from pixel 8; a click there divides back to 10, and the clamp makes it 11. The
  // last valid pixel is left + width - 1.
  const int x = std::clamp(static_cast<int>(std::floor(at.x() / designScale_ + kEpsilon)), b.left,
                           b.left + b.width - 1);
  const int y = std::clamp(static_cast<int>(std::floor(at.y() / designScale_ + kEpsilon)), b.top,
                           b.top + b.height - 1);
  if (events_.click) events_.click(x, y);
}

void QtFormWindow::OnButtonKey(ControlId id) {
  if (pausing_ || closing_) return;
  // A key press has no point to report, so the form gets the button's id instead of coordinates.
  if (events_.buttonPressed) events_.buttonPressed(id);
}

void QtFormWindow::OnTimeout(TimerId id) {
  // A timeout during a result pause is dropped here and made up for by ResultPause; after closing
  // it is simply dropped.
  if (pausing_ || closing_) return;
  if (events_.timer) events_.timer(id);
}

}  // namespace padwright
