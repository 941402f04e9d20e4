/*
 * Judges a grabbed window image against the asset PNGs. Each picture is first composited alone on
 * cream, then compared with the others of its kind to find points where the two clearly differ;
 * those points, with the colours expected there, are worked out on first use and shared by later
 * checks. ShowsPicture reads the grab at these points, and ShowsScreen does so for a big picture
 * and then a strip. The remaining helpers read pixels of a grab directly and need no assets.
 * Coordinates are client pixels, so a grab given to the picture checks must have one image pixel
 * per client pixel.
 */
#include "tests/qt/ScreenCheck.h"

#include <QPainter>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <span>
#include <sstream>
#include <vector>

namespace padwright::testing {

namespace {

// Pictures are compared only with others in the same array. One that is in neither array has no
// sample points, and ShowsPicture then fails for it.
constexpr std::array kBigPictures{ControlId::Image10, ControlId::Image11, ControlId::Image12,
                                  ControlId::Image13, ControlId::Image14, ControlId::Image15,
                                  ControlId::Image16, ControlId::Image17, ControlId::Image18};
constexpr std::array kStrips{ControlId::Image20, ControlId::Image21, ControlId::Image22,
                             ControlId::Image23, ControlId::Image24, ControlId::Image25};

// Rows compared: above the progress bar and the buttons for big pictures, below them for strips.
constexpr int kBigLastRow = 384;
// Rows 385 to 423 belong to neither kind, as the progress bar and the buttons may cover the
// pictures there.
constexpr int kStripFirstRow = 424;
// Two pictures "look clearly different" at a point when a channel differs by this much; a grab
// "matches" within the tolerance (the window's compositing may round differently).
constexpr int kDistinct = 96;
// Must stay well below kDistinct. A pixel within 12 of the expected colour is still at least 96 -
// 12 = 84 away from the rival's in some channel, so no pixel can match both.
constexpr int kTolerance = 12;
// Sample points per pair of pictures, spread over all the points where the pair differs.
constexpr std::size_t kPointsPerPair = 8;

// The places of the window's plain text, which lies over the pictures: no sample point there.
bool InTextPlace(int x, int y) {
  return kHintBounds.Contains(x, y) || kReasonBounds.Contains(x, y);
}

bool IsStrip(ControlId id) {
  return std::find(kStrips.begin(), kStrips.end(), id) != kStrips.end();
}

// The largest difference of the three channels, not their sum; alpha is ignored. For example,
// #FFFBF0 against #FFFFFF differs by 0, 4 and 15, which gives 15.
int ChannelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

std::string Hex(QRgb c) {
  return QString::asprintf("#%06X", c & 0xFFFFFF).toStdString();
}

}  // namespace

// Returns a null image when the asset cannot be loaded, and callers have to check for that.
// Transparent parts of the asset come out cream.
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

namespace {

// The check itself needs only the point and the expected colour; the rival's fields are there to
// make the failure message useful.
struct Sample {
  QPoint at;
  QRgb expected = 0;  // the picture's colour here
  ControlId rival{};  // the picture it differs from here
  QRgb rivalColour = 0;
};

// For every picture, the points where it and each other picture of its kind look clearly
// different, with both colours: worked out once from the assets, then only read.
class PictureSamples {
 public:
  PictureSamples() {
    std::map<ControlId, QImage> composites;
    for (ControlId id : kBigPictures) composites[id] = CompositeAlone(id);
    for (ControlId id : kStrips) composites[id] = CompositeAlone(id);
    for (const auto& kind :
         {std::span<const ControlId>(kBigPictures), std::span<const ControlId>(kStrips)}) {
      for (ControlId picture : kind) {
        // The entry is made before the null check, so a picture whose asset did not load keeps an
        // empty list and ShowsPicture reports a failure instead of passing with nothing compared.
        std::vector<Sample>& samples = samples_[picture];
        const QImage& expected = composites[picture];
        if (expected.isNull()) continue;
        const bool strip = IsStrip(picture);
        for (ControlId other : kind) {
          if (other == picture || composites[other].isNull()) continue;
          const QImage& rival = composites[other];
          std::vector<QPoint> differing;
          // Every second row and column is enough to find differing areas and quarters the work.
          // Strips are searched on rows 424 to 478, big pictures on rows 0 to 384.
          for (int y = strip ? kStripFirstRow : 0; y <= (strip ? kClientHeight - 1 : kBigLastRow);
               y += 2) {
            for (int x = 0; x < kClientWidth; x += 2) {
              if (!InTextPlace(x, y) &&
                  ChannelDistance(expected.pixel(x, y), rival.pixel(x, y)) >= kDistinct)
                differing.emplace_back(x, y);
            }
          }
          if (differing.empty()) continue;  // the same picture (Image14 is Image13)
          // Spreads the samples over the whole list, starting half a step in. With 1000 differing
          // points the step is 125 and the points taken are 62, 187, up to 937, eight in all. With
          // 15 points the step is 1 and all 15 are taken, so a pair can give more than
          // kPointsPerPair.
          const std::size_t step = std::max<std::size_t>(1, differing.size() / kPointsPerPair);
          for (std::size_t i = step / 2; i < differing.size(); i += step) {
            const QPoint p = differing[i];
            samples.push_back({p, expected.pixel(p), other, rival.pixel(p)});
          }
        }
      }
    }
  }

  // Null means the picture is in neither array; an empty list means that nothing could be sampled
  // for it.
  const std::vector<Sample>* Of(ControlId picture) const {
    const auto it = samples_.find(picture);
    return it == samples_.end() ? nullptr : &it->second;
  }

 private:
  std::map<ControlId, std::vector<Sample>> samples_;
};

// Built at the first call, because loading and comparing the assets is slow, and shared by every
// later check in the process.
const PictureSamples& Samples() {
  static const PictureSamples samples;
  return samples;
}

}  // namespace

::testing::AssertionResult ShowsPicture(const QImage& grab, ControlId picture) {
  if (grab.width() < kClientWidth || grab.height() < kClientHeight)
    return ::testing::AssertionFailure() << "the grab is " << grab.width() << "x" << grab.height();
  const std::vector<Sample>* samples = Samples().Of(picture);
  if (samples == nullptr || samples->empty())
    return ::testing::AssertionFailure() << "no sample points for " << DesignOf(picture).name;

  std::ostringstream failures;
  int mismatched = 0;
  for (const Sample& s : *samples) {
    const QRgb seen = grab.pixel(s.at);
    if (ChannelDistance(seen, s.expected) <= kTolerance) continue;
    // All mismatches are counted, but only the first six are described, to keep the message
    // readable.
    if (++mismatched <= 6) {
      failures << "\n  at (" << s.at.x() << "," << s.at.y() << "), where it differs from "
               << DesignOf(s.rival).name << ": expected " << Hex(s.expected) << ", grabbed "
               << Hex(seen) << " (" << DesignOf(s.rival).name << " has " << Hex(s.rivalColour)
               << ")";
    }
  }
  if (mismatched > 0) {
    return ::testing::AssertionFailure()
           << "the grab does not show " << DesignOf(picture).name << ": " << mismatched << " of "
           << samples->size() << " sample points differ" << failures.str();
  }
  return ::testing::AssertionSuccess()
         << "shows " << DesignOf(picture).name << " at " << samples->size() << " sample points";
}

::testing::AssertionResult ShowsScreen(const QImage& grab, ControlId picture, ControlId strip) {
  ::testing::AssertionResult big = ShowsPicture(grab, picture);
  if (!big) return big;
  return ShowsPicture(grab, strip);
}

// Walks right along the middle row of the bar and stops at the first pixel that is not near the
// fill colour, so a later patch of that colour does not count. The walk starts two columns inside
// the left edge; if that first pixel already fails, the result is -1.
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

// QRect's right and bottom are inclusive: an area at (10, 5) of size 3 × 2 covers columns 10 to 12
// and rows 5 to 6. The area must lie inside the grab, as pixels are read without a bounds check
// here.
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

// 256 is more than two channels can ever differ, so images of unequal size exceed any limit a
// caller sets.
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
