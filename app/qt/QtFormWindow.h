// The window on Linux and the other systems Qt runs on (Windows has a window of its own): Qt 6
// Widgets drawing the controls of the window's design.
//
// One child widget per control, created in design order and raised in that order, so Qt's
// stacking is the design's (lowest first) and showing or hiding never changes it. Pictures are
// labels with their PNG drawn at the top-left, composited with its alpha over the cream
// background, from the file made for the scale they are drawn at; the buttons are real push
// buttons; the progress bar runs to 550. Every picture and strip tells assistive technology what
// it shows. Above the design's controls lie two labels of plain text, each wrapped in its own
// place: the hint about a loader that cannot be opened, and the failure's reason, shown while a
// failure strip is.
//
// The window opens where the window policy places it. When the window at the screen's scale is
// larger than the screen's free area, the policy scales it down: the whole design is then laid out
// at that smaller scale (places, fonts, pictures), and clicks are handed on in design pixels.
//
// The window holds no wizard logic: its timers, clicks, key presses and close requests go to the
// events it is given (a front hands them to TForm1). A click on a button is handed on as a click
// at its point in the window, so whatever decides which control a point hits has the last word;
// Return, Enter or Space on the default button, which has the focus, is handed on as a press of
// that button.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"
#include "text/Language.h"

class QLabel;
class QProgressBar;

namespace padwright {

// The folder of a language's pictures ("ja/Image10.png", ...), as assets/render-languages.sh
// writes them, among the system's data folders (XDG_DATA_DIRS: padwright/pictures/LL); empty for
// English or where the language's set is not installed.
QString LanguagePictureFolder(const text::Language& language);

// A push button that remembers where the mouse let go of it, so its click can be handed on at
// that point of the window. Return, Enter and Space do not click it: they emit keyPressed.
class FormButton final : public QPushButton {
  Q_OBJECT
 public:
  FormButton(const QString& text, QWidget* parent);
  // Coordinates in the window of the last click: the release point of the mouse.
  QPoint ClickPoint() const { return releasePoint_; }

 signals:
  void keyPressed();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QPoint releasePoint_;
};

class QtFormWindow final : public QWidget, public FormWindow {
  Q_OBJECT
 public:
  // The cream background, RGB.
  static constexpr unsigned kCreamRgb = 0xFFFBF0;

  // Every text in `language`, and its pictures where the language's set is installed
  // (LanguagePictureFolder).
  explicit QtFormWindow(std::string_view caption, const text::Language& language = {},
                        QWidget* parent = nullptr);
  ~QtFormWindow() override;
  QtFormWindow(const QtFormWindow&) = delete;
  QtFormWindow& operator=(const QtFormWindow&) = delete;

  void SetEvents(FormEvents events);

  // ---- the window port ----------------------------------------------------------------------
  void SetControlVisible(ControlId id, bool visible) override;
  void SetProgressPosition(int position) override;
  void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override;
  void ProcessMessages() override;
  void RepaintNow() override;
  // Waits in a local event loop: the window keeps painting, but mouse and keyboard input and
  // close requests are dropped until the time is up. A timer that fell due meanwhile ticks once
  // afterwards, as a timer does after a blocked thread.
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;
  // Handles the window system's events other than input (painting, exposure, the window
  // manager's pings): mouse, keyboard and close requests wait in the window system's queue and
  // are handled at the next round of the event loop. Timer ticks that fall due go to the events
  // as ever.
  void KeepPainted() override;
  // The default button takes Return, Enter and Space and has the focus; it alone takes the focus
  // (Tab stays on it), the buttons beneath it take none.
  void SetDefaultButton(std::optional<ControlId> button) override;
  HostSystem hostSystem() const override { return CompiledHostSystem(); }
  void LimitProgressShown(int position) override;
  void SetFailureText(std::string_view text) override;
  void SetHintText(std::string_view text) override;
  // A modal question, "No" the default.
  bool ConfirmCloseDuringUpdate(std::string_view question) override;

  // Opens the window where the window policy places it on the screen's free area, scaled down
  // when it is larger than that area.
  void setVisible(bool visible) override;

  // ---- for the tests ------------------------------------------------------------------------
  QWidget* Control(ControlId id) const;
  const QTimer& Timer(TimerId id) const;
  bool InResultPause() const { return pausing_; }
  bool WindowClosed() const { return closing_; }
  // The failure's reason, in kReasonBounds, and the hint, in kHintBounds.
  QLabel* FailureLabel() const { return reasonLabel_; }
  QLabel* HintLabel() const { return hintLabel_; }
  // Logical pixels per design pixel: 1, or less when the window was scaled down to fit.
  double DesignScale() const { return designScale_; }
  // A place of the design in the window's logical pixels.
  QRect ToWindow(const Rect& design) const;
  // The font that stands in for "MS Sans Serif": the first sans family that is there.
  static QString SansFamily();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnButtonClicked(FormButton* button, ControlId id);
  void OnButtonKey(ControlId id);
  void PlaceOnScreen();
  // Sizes and places everything at the design scale.
  void LayOut();
  void OnTimeout(TimerId timer);
  void ShowProgress();

  FormEvents events_;
  text::Language language_;
  std::vector<QWidget*> controls_;  // by design index; owned by Qt as children
  QProgressBar* progressBar_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QString hintDescription_;    // the hint's accessible description
  QString reasonDescription_;  // the reason's
  QLabel* reasonLabel_ = nullptr;
  std::optional<ControlId> defaultButton_;
  int position_ = 0;
  int shownLimit_ = kProgressMaximum;
  double designScale_ = 1.0;
  bool placed_ = false;
  QMargins placedMargins_;  // the frame the window was placed with
  std::array<QTimer, 2> timers_;
  bool pausing_ = false;
  bool closing_ = false;
};

}  // namespace padwright
