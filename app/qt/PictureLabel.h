// A picture or text strip of the window, drawn sharp at any scale. The pictures come at several
// scales ("Image10.png", "Image10@1.5x.png", ...; the scales and the choice among them are the
// window policy's); at a scale the label draws the file of that scale, or the next larger one
// scaled down smoothly (the largest one beyond), filling the label from its top-left, over
// whatever is beneath it. A picture in the window's language is drawn from its own files, where
// they are, file by file; the English resource otherwise.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

namespace padwright {

class PictureLabel final : public QLabel {
  Q_OBJECT
 public:
  // `resourceStem` is the path of the English 1x file without ".png", e.g. ":/pictures/Image10";
  // `languageStem` that of the language's ("/usr/share/padwright/pictures/ja/Image10"), or empty.
  // The label's pixmap() is the 1x picture.
  PictureLabel(const QString& resourceStem, const QString& languageStem, QWidget* parent);

  // Whether the 1x picture is the language's own (and so says its words).
  bool inLanguage() const { return inLanguage_; }

  // Logical pixels of the window per design pixel: below 1 when the window is scaled down to
  // fit its screen.
  void SetDesignScale(double designScale);

  // The scale of the file drawn at `scale` device pixels per design pixel.
  static double SourceScale(double scale);
  // The picture as it is drawn at `scale` device pixels per design pixel on a screen of
  // `devicePixelRatio`: the design size times `scale` in device pixels, with that ratio.
  QPixmap PixmapAt(double scale, double devicePixelRatio);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The file of a scale: the language's where it exists, else the English one.
  QString FileAt(std::size_t scaleIndex) const;

  QString stem_;
  QString languageStem_;
  bool inLanguage_ = false;
  double designScale_ = 1.0;
  double cachedScale_ = 0;
  double cachedRatio_ = 0;
  QPixmap cached_;
};

}  // namespace padwright
