/*
 * Draws a picture at the window's scale from whichever file suits it. The constructor loads the 1x
 * picture, whose size stands for the design size from then on. Each paint multiplies the screen's
 * ratio by the design scale and asks PixmapAt, which picks a file, fits it to the wanted device
 * pixels and keeps the result until the scale or the ratio changes.
 */
#include "app/qt/PictureLabel.h"

#include <QFileInfo>
#include <QPainter>
#include <cmath>

#include "app/WindowPolicy.h"

namespace padwright {

namespace {

constexpr double kSame = 0.001;

QString FileFor(const QString& stem, std::size_t scaleIndex) {
  const std::string_view suffix = PictureScaleSuffix(scaleIndex);
  return stem + QString::fromLatin1(suffix.data(), static_cast<qsizetype>(suffix.size())) +
         QStringLiteral(".png");
}

}  // namespace

PictureLabel::PictureLabel(const QString& resourceStem, const QString& languageStem,
                           QWidget* parent)
    : QLabel(parent), stem_(resourceStem), languageStem_(languageStem) {
  inLanguage_ = !languageStem_.isEmpty() && QFileInfo::exists(FileFor(languageStem_, 0));
  setPixmap(QPixmap(FileAt(0)));
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureLabel::SetDesignScale(double designScale) {
  designScale_ = designScale;
  update();
}

QString PictureLabel::FileAt(std::size_t scaleIndex) const {
  if (!languageStem_.isEmpty()) {
    QString file = FileFor(languageStem_, scaleIndex);
    if (QFileInfo::exists(file)) return file;
  }
  return FileFor(stem_, scaleIndex);
}

double PictureLabel::SourceScale(double scale) {
  return kPictureScales[PictureScaleIndex(scale)];
}

QPixmap PictureLabel::PixmapAt(double scale, double devicePixelRatio) {
  if (!cached_.isNull() && std::abs(cachedScale_ - scale) < kSame &&
      std::abs(cachedRatio_ - devicePixelRatio) < kSame) {
    return cached_;
  }
  const std::size_t index = PictureScaleIndex(scale);
  QPixmap source(FileAt(index));
  // A file that does not load is replaced by the 1x picture, enlarged below if need be.
  if (source.isNull()) source = pixmap();
  // The device pixels the picture covers at this scale; a file of another size is scaled to them.
  const QSize design = pixmap().size();
  // Subtracting kSame first keeps floating-point noise from adding a pixel: 100 * 1.1 comes out a
  // hair above 110 and would round up to 111.
  const QSize device(static_cast<int>(std::ceil(design.width() * scale - kSame)),
                     static_cast<int>(std::ceil(design.height() * scale - kSame)));
  if (source.size() != device) {
    source = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Tells Qt that these are device pixels: 300 of them at ratio 1.5 cover 200 logical ones.
  source.setDevicePixelRatio(devicePixelRatio);
  cached_ = source;
  cachedScale_ = scale;
  cachedRatio_ = devicePixelRatio;
  return cached_;
}

void PictureLabel::paintEvent(QPaintEvent* event) {
  (void)event;
  QPainter painter(this);
  const double ratio = devicePixelRatioF();
  painter.drawPixmap(0, 0, PixmapAt(ratio * designScale_, ratio));
}

}  // namespace padwright
