// A picture or text strip of the window, drawn sharp at any scale. The pictures come at 1, 1.5, 2
// and 3 times their logical size ("Image10.png", "Image10@1.5x.png", ...); at a device pixel
// ratio the label draws the file of that scale, or the next larger one scaled down smoothly (the
// largest one above 3), always at its logical size at the label's top-left, over whatever is
// beneath it.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

namespace padwright {

class PictureLabel final : public QLabel {
  Q_OBJECT
 public:
  // `resourceStem` is the path of the 1x file without ".png", e.g. ":/pictures/Image10". The
  // label's pixmap() is the 1x picture.
  PictureLabel(const QString& resourceStem, QWidget* parent);

  // The scale of the file drawn at a device pixel ratio.
  static double SourceScale(double devicePixelRatio);
  // The picture as it is drawn at a device pixel ratio: its device pixel ratio is that ratio.
  QPixmap PixmapAt(double devicePixelRatio);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString stem_;
  double cachedRatio_ = 0;
  QPixmap cached_;
};

}  // namespace padwright
