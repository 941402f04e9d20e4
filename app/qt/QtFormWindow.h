// The window on Linux: Qt 6 Widgets drawing the controls of the window's design.
//
// One child widget per control, created in design order and raised in that order, so Qt's
// stacking is the design's (lowest first) and showing or hiding never changes it. Pictures are
// labels with their PNG drawn unscaled at the top-left, composited with its alpha over the cream
// background; the buttons are real push buttons; the progress bar runs to 550.
//
// The window holds no wizard logic: its timers, clicks and close requests go to the events it is
// given (a front hands them to TForm1). A click on a button is handed on as a click at its point
// in the window, so whatever decides which control a point hits has the last word.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/FormWindow.h"

class QProgressBar;

namespace padwright {

// A push button that remembers where the mouse let go of it, so its click can be handed on at
// that point of the window.
class FormButton final : public QPushButton {
  Q_OBJECT
 public:
  FormButton(const QString& text, QWidget* parent);
  // Client coordinates of the last click: the release point for a mouse click, the centre of the
  // button for one from the keyboard.
  QPoint ClickPoint() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPoint releasePoint_;
  bool fromMouse_ = false;
};

class QtFormWindow final : public QWidget, public FormWindow {
  Q_OBJECT
 public:
  // The cream background, RGB.
  static constexpr unsigned kCreamRgb = 0xFFFBF0;

  explicit QtFormWindow(std::string_view caption, QWidget* parent = nullptr);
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
  // close requests are dropped until the time is up.
  void ResultPause(Milliseconds ms) override;
  void CloseWindow() override;
  // Handles the window system's events other than input (painting, exposure, the window
  // manager's pings) and nothing else: the form's timer ticks and a close request that come
  // meanwhile are held back and delivered afterwards, device events stay queued.
  void KeepPainted() override;

  // ---- for the tests ------------------------------------------------------------------------
  QWidget* Control(ControlId id) const;
  const QTimer& Timer(TimerId id) const;
  bool InResultPause() const { return pausing_; }
  bool WindowClosed() const { return closing_; }
  // The font that stands in for "MS Sans Serif": the first sans family that is there.
  static QString SansFamily();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnButtonClicked(FormButton* button);
  void OnTimeout(TimerId timer);

  FormEvents events_;
  std::vector<QWidget*> controls_;  // by design index; owned by Qt as children
  QProgressBar* progressBar_ = nullptr;
  std::array<QTimer, 2> timers_;
  bool pausing_ = false;
  bool closing_ = false;
  bool keepingPainted_ = false;
  std::array<bool, 2> heldTicks_{};
  bool heldClose_ = false;
};

}  // namespace padwright
