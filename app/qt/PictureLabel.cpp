#include "app/qt/PictureLabel.h"

#include <QPainter>
#include <array>
#include <cmath>

namespace padwright {

namespace {

constexpr std::array<double, 4> kScales{1.0, 1.5, 2.0, 3.0};
constexpr double kSameRatio = 0.01;

QString FileFor(const QString& stem, double scale) {
  if (scale == 1.0) return stem + QStringLiteral(".png");
  return stem + QStringLiteral("@%1x.png").arg(scale);
}

}  // namespace

PictureLabel::PictureLabel(const QString& resourceStem, QWidget* parent)
    : QLabel(parent), stem_(resourceStem) {
  setPixmap(QPixmap(FileFor(stem_, 1.0)));
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

double PictureLabel::SourceScale(double devicePixelRatio) {
  for (double scale : kScales) {
    if (scale + kSameRatio >= devicePixelRatio) return scale;
  }
  return kScales.back();
}

QPixmap PictureLabel::PixmapAt(double devicePixelRatio) {
  if (!cached_.isNull() && std::abs(cachedRatio_ - devicePixelRatio) < kSameRatio) return cached_;
  const double scale = SourceScale(devicePixelRatio);
  QPixmap source(FileFor(stem_, scale));
  if (std::abs(scale - devicePixelRatio) >= kSameRatio && !source.isNull()) {
    // No file of this scale: the next larger one, scaled down to the device pixels that the
    // picture's logical size covers.
    const QSize logical = pixmap().size();
    const QSize device(static_cast<int>(std::ceil(logical.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(logical.height() * devicePixelRatio)));
    source = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (source.isNull()) source = pixmap();
  source.setDevicePixelRatio(devicePixelRatio);
  cached_ = source;
  cachedRatio_ = devicePixelRatio;
  return cached_;
}

void PictureLabel::paintEvent(QPaintEvent* event) {
  (void)event;
  QPainter painter(this);
  painter.drawPixmap(0, 0, PixmapAt(devicePixelRatioF()));
}

}  // namespace padwright
