#include "tests/qt/ScreenCheck.h"

#include <QPainter>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <sstream>
#include <vector>

namespace padwright::testing {

namespace {

constexpr std::array kBigPictures{ControlId::Image10, ControlId::Image11, ControlId::Image12,
                                  ControlId::Image13, ControlId::Image14, ControlId::Image15,
                                  ControlId::Image16, ControlId::Image17, ControlId::Image18};
constexpr std::array kStrips{ControlId::Image20, ControlId::Image21, ControlId::Image22,
                             ControlId::Image23, ControlId::Image24};

// Rows compared: above the progress bar and the buttons for big pictures, below them for strips.
constexpr int kBigLastRow = 384;
constexpr int kStripFirstRow = 424;
// Two pictures "look clearly different" at a point when a channel differs by this much; a grab
// "matches" within the tolerance (the window's compositing may round differently).
constexpr int kDistinct = 96;
constexpr int kTolerance = 12;
// Sample points per pair of pictures, spread over all the points where the pair differs.
constexpr std::size_t kPointsPerPair = 8;

bool IsStrip(ControlId id) {
  return std::find(kStrips.begin(), kStrips.end(), id) != kStrips.end();
}

int ChannelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

std::string Hex(QRgb c) {
  return QString::asprintf("#%06X", c & 0xFFFFFF).toStdString();
}

}  // namespace

QImage CompositeAlone(ControlId picture) {
  const ControlDesign& d = DesignOf(picture);
  const QString path =
      QStringLiteral(PADWRIGHT_ASSETS_DIR "/%1.png")
          .arg(QString::fromUtf8(d.name.data(), static_cast<qsizetype>(d.name.size())));
  const QImage asset(path);
  QImage out(kClientWidth, kClientHeight, QImage::Format_RGB32);
  out.fill(QColor::fromRgb(kCreamRgb));
  if (asset.isNull()) return QImage();
  QPainter painter(&out);
  painter.drawImage(QPoint(d.bounds.left, d.bounds.top), asset);
  return out;
}

::testing::AssertionResult ShowsPicture(const QImage& grab, ControlId picture) {
  const bool strip = IsStrip(picture);
  const int firstRow = strip ? kStripFirstRow : 0;
  const int lastRow = strip ? kClientHeight - 1 : kBigLastRow;
  const QImage shot = grab.convertToFormat(QImage::Format_RGB32);
  if (shot.width() < kClientWidth || shot.height() < kClientHeight)
    return ::testing::AssertionFailure() << "the grab is " << shot.width() << "x" << shot.height();

  const QImage expected = CompositeAlone(picture);
  if (expected.isNull())
    return ::testing::AssertionFailure() << "no asset for " << DesignOf(picture).name;

  std::ostringstream failures;
  int compared = 0;
  int mismatched = 0;
  for (ControlId other :
       strip ? std::span<const ControlId>(kStrips) : std::span<const ControlId>(kBigPictures)) {
    if (other == picture) continue;
    const QImage rival = CompositeAlone(other);
    std::vector<QPoint> differing;
    for (int y = firstRow; y <= lastRow; y += 2) {
      for (int x = 0; x < kClientWidth; x += 2) {
        if (ChannelDistance(expected.pixel(x, y), rival.pixel(x, y)) >= kDistinct)
          differing.emplace_back(x, y);
      }
    }
    if (differing.empty()) continue;  // the same picture (Image14 is Image13)
    const std::size_t step = std::max<std::size_t>(1, differing.size() / kPointsPerPair);
    for (std::size_t i = step / 2; i < differing.size(); i += step) {
      const QPoint p = differing[i];
      ++compared;
      const QRgb seen = shot.pixel(p);
      if (ChannelDistance(seen, expected.pixel(p)) > kTolerance) {
        if (++mismatched <= 6) {
          failures << "\n  at (" << p.x() << "," << p.y() << "), where it differs from "
                   << DesignOf(other).name << ": expected " << Hex(expected.pixel(p))
                   << ", grabbed " << Hex(seen) << " (" << DesignOf(other).name << " has "
                   << Hex(rival.pixel(p)) << ")";
        }
      }
    }
  }
  if (compared == 0)
    return ::testing::AssertionFailure() << "no sample points for " << DesignOf(picture).name;
  if (mismatched > 0) {
    return ::testing::AssertionFailure()
           << "the grab does not show " << DesignOf(picture).name << ": " << mismatched << " of "
           << compared << " sample points differ" << failures.str();
  }
  return ::testing::AssertionSuccess()
         << "shows " << DesignOf(picture).name << " at " << compared << " sample points";
}

::testing::AssertionResult ShowsScreen(const QImage& grab, ControlId picture, ControlId strip) {
  ::testing::AssertionResult big = ShowsPicture(grab, picture);
  if (!big) return big;
  return ShowsPicture(grab, strip);
}

int ProgressFillEnd(const QImage& grab, QColor fill) {
  const Rect& bar = DesignOf(ControlId::ProgressBar1).bounds;
  const int y = bar.top + bar.height / 2;
  int end = -1;
  for (int x = bar.left + 2; x < bar.left + bar.width - 1; ++x) {
    if (ChannelDistance(grab.pixel(x, y), fill.rgb()) > 64) break;
    end = x;
  }
  return end;
}

int CountPixelsNear(const QImage& grab, const QRect& area, QColor colour, int distance) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (ChannelDistance(grab.pixel(x, y), colour.rgb()) <= distance) ++count;
  return count;
}

void KeepGrab(const QImage& grab, const char* name) {
  const QByteArray dir = qgetenv("PADWRIGHT_QT_GRABS");
  if (dir.isEmpty()) return;
  grab.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) +
            QStringLiteral(".png"));
}

int MaxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  int worst = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col)
      worst = std::max(worst, ChannelDistance(x.pixel(col, row), y.pixel(col, row)));
  return worst;
}

}  // namespace padwright::testing
