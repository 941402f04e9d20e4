// The window at 200 %: on a screen with room for it, still 640 × 480 logical pixels, and its
// pictures drawn from the files made for that scale, so their edges and the text in them are as
// sharp as the screen allows (the judge is assets/tools/sharpness.py, which tells a render at a
// scale from the 1x picture enlarged). On a screen too small for it (800 × 600 device pixels, the
// window 1280 × 960), scaled down to fit, wholly on the screen, drawn from the files of the scale
// it is drawn at, and its buttons still taking clicks.
//
// The screen is the offscreen platform's, of the size PADWRIGHT_TEST_SCREEN gives
// ("WIDTHxHEIGHT" device pixels, 2560x1600 when unset); each test runs on the screen it is for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/qt/QtFormWindow.h"
#include "tests/qt/ScreenCheck.h"

namespace padwright {
namespace {

constexpr double kScale = 2.0;

// Runs `sharpness.py compare SHARP REF`: its exit code and what it printed.
int CompareSharpness(const QString& sharp, const QString& ref, QString& output) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(QStringLiteral("python3"), {QStringLiteral(PADWRIGHT_ASSETS_DIR "/tools/sharpness.py"),
                                         QStringLiteral("compare"), sharp, ref});
  if (!tool.waitForFinished(120000)) return -1;
  output = QString::fromUtf8(tool.readAll());
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The screen's size in device pixels.
QSize TestScreen() {
  const QByteArray asked = qgetenv("PADWRIGHT_TEST_SCREEN");
  const QList<QByteArray> parts = (asked.isEmpty() ? QByteArray("2560x1600") : asked).split('x');
  return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// Pixels of two images of the same size that differ by more than `threshold` in a channel.
int CountDiffering(const QImage& a, const QImage& b, int threshold) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row);
      const QRgb q = y.pixel(col, row);
      if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q))}) > threshold) {
        ++count;
      }
    }
  }
  return count;
}

// `file` scaled smoothly to `size` over cream: what a window draws from that file.
QImage DrawnFrom(const QString& file, QSize size) {
  QImage out(size, QImage::Format_RGB32);
  out.fill(QColor::fromRgb(QtFormWindow::kCreamRgb));
  // A file named "@1.5x" comes with that ratio: its pixels are wanted as they are.
  QImage picture(file);
  picture.setDevicePixelRatio(1);
  QPainter painter(&out);
  painter.drawImage(QPoint(0, 0),
                    picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return out;
}

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.SetEvents({.click = [this](int x, int y) { clicks_.emplace_back(x, y); }});
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.windowHandle()));
    ASSERT_TRUE(dir_.isValid());
  }

  void ShowOnly(std::initializer_list<ControlId> shown) {
    const std::set<ControlId> keep(shown);
    for (const ControlDesign& c : FormDesign())
      window_.SetControlVisible(c.id, keep.contains(c.id));
  }

  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  QtFormWindow window_{"Halvern 2nd Edition_V14_20160722"};
  QTemporaryDir dir_;
  std::vector<QPoint> clicks_;
};

TEST_F(ScaleTest, PicturesAreSharpAt200Percent) {
  if (TestScreen().width() < 1280 + 20 || TestScreen().height() < 960 + 20) {
    GTEST_SKIP() << "for a screen with room for the window at 200 %";
  }
  ASSERT_DOUBLE_EQ(window_.devicePixelRatioF(), kScale) << "run with QT_SCALE_FACTOR=2";
  EXPECT_EQ(window_.size(), QSize(640, 480)) << "the window keeps its logical size";

  // The ready screen as a person sees it.
  window_.SetDefaultButton(ControlId::BitBtn1);
  ShowOnly({ControlId::Image13, ControlId::Image21, ControlId::BitBtn1});
  const QPixmap ready = window_.grab();
  EXPECT_DOUBLE_EQ(ready.devicePixelRatio(), kScale);
  ASSERT_EQ(ready.size(), QSize(1280, 960));
  testing::KeepGrab(ready.toImage(), "ready-200");

  // The picture and the strip alone, in device pixels, against their 1x files.
  ShowOnly({ControlId::Image13, ControlId::Image21});
  const QImage shot = window_.grab().toImage();
  ASSERT_TRUE(shot.copy(0, 0, 1280, 814).save(Path("picture.png")));
  ASSERT_TRUE(shot.copy(0, 814, 1280, 146).save(Path("strip.png")));
  QString output;
  EXPECT_EQ(CompareSharpness(Path("picture.png"),
                             QStringLiteral(PADWRIGHT_ASSETS_DIR "/Image13.png"), output),
            0)
      << output.toStdString();
  EXPECT_EQ(CompareSharpness(Path("strip.png"), QStringLiteral(PADWRIGHT_ASSETS_DIR "/Image21.png"),
                             output),
            0)
      << output.toStdString();

  // What a window that only knows the 1x picture shows at 200 %, for comparison: the check
  // above would have refused it.
  QImage enlarged(1280, 814, QImage::Format_RGB32);
  enlarged.fill(QColor::fromRgb(QtFormWindow::kCreamRgb));
  {
    QPainter painter(&enlarged);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, 1280, 814), QImage(PADWRIGHT_ASSETS_DIR "/Image13.png"));
  }
  ASSERT_TRUE(enlarged.save(Path("enlarged.png")));
  EXPECT_EQ(CompareSharpness(Path("enlarged.png"),
                             QStringLiteral(PADWRIGHT_ASSETS_DIR "/Image13.png"), output),
            1)
      << output.toStdString();
}

TEST_F(ScaleTest, AWindowLargerThanTheScreenIsScaledDownToFitIt) {
  const QSize screenSize = TestScreen();
  if (screenSize.width() >= 1280 + 20 && screenSize.height() >= 960 + 20) {
    GTEST_SKIP() << "for a screen smaller than the window at 200 %";
  }
  const double ratio = window_.devicePixelRatioF();
  ASSERT_DOUBLE_EQ(ratio, kScale) << "run with QT_SCALE_FACTOR=2";

  // Wholly on the screen, frame and all, and as large as fits: the design's 640 × 480 at the
  // largest scale whose frame fits (in 1/96 steps).
  const QRect free = window_.screen()->availableGeometry();
  const QRect frame = window_.frameGeometry();
  EXPECT_TRUE(free.contains(frame))
      << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  const double scale = window_.DesignScale() * ratio;  // device pixels per design pixel
  EXPECT_LT(scale, 1.0 * screenSize.height() / 480);
  EXPECT_GT(scale, 1.0 * screenSize.height() / 480 - 0.05) << "scaled down more than needed";
  EXPECT_EQ(window_.size(), QSize(static_cast<int>(std::floor(640 * window_.DesignScale())),
                                  static_cast<int>(std::floor(480 * window_.DesignScale()))));

  // The ready screen, its picture drawn from the file for the next larger scale (1.5x), not
  // enlarged from the 1x file nor reduced from the 2x one.
  window_.SetDefaultButton(ControlId::BitBtn1);
  ShowOnly({ControlId::Image13, ControlId::Image21, ControlId::BitBtn1});
  const QImage ready = window_.grab().toImage();
  testing::KeepGrab(ready, "ready-fit-800x600");
  const QSize device(static_cast<int>(std::ceil(640 * scale - 0.001)),
                     static_cast<int>(std::ceil(407 * scale - 0.001)));
  // The picture's part that the window shows (the last columns may lie past its edge).
  const QImage drawn = ready.copy(0, 0, std::min(device.width(), ready.width()), device.height());
  const auto differenceFrom = [&](const char* file) {
    const QImage expected =
        DrawnFrom(QStringLiteral(PADWRIGHT_ASSETS_DIR "/%1").arg(QString::fromLatin1(file)), device)
            .copy(0, 0, drawn.width(), drawn.height());
    return CountDiffering(drawn, expected, 24);
  };
  const int fromOwn = differenceFrom("Image13@1.5x.png");
  const int fromSmaller = differenceFrom("Image13.png");
  const int fromLarger = differenceFrom("Image13@2x.png");
  // Smooth scaling by another path rounds a few edge pixels differently (about 800 of 400 000);
  // a picture from another file differs along every edge (6000 and more).
  EXPECT_LT(fromOwn, 2000) << "not drawn from Image13@1.5x.png";
  EXPECT_GT(fromSmaller, 3 * fromOwn) << "as if enlarged from the 1x file";
  EXPECT_GT(fromLarger, 3 * fromOwn) << "as if reduced from the 2x file";

  // The button shows its text at its scaled place, and a click there reaches the events as a
  // click on "Update" in design pixels.
  QPushButton* update = qobject_cast<QPushButton*>(window_.Control(ControlId::BitBtn1));
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->geometry(), window_.ToWindow(DesignOf(ControlId::BitBtn1).bounds));
  const QRect face(update->geometry().topLeft() * 2, update->geometry().size() * 2);
  EXPECT_GT(testing::CountPixelsNear(ready, face, update->palette().color(QPalette::Highlight)), 30)
      << "the button's text is not drawn";
  QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    update->geometry().center());
  ASSERT_EQ(clicks_.size(), 1u);
  // The button's centre in design pixels, give or take the rounding of the scale (a logical
  // pixel is 1.6 design pixels here).
  EXPECT_NEAR(clicks_[0].x(), 320, 4);
  EXPECT_NEAR(clicks_[0].y(), 407, 4);

  // The reason still fits its place at the smaller font.
  ShowOnly({ControlId::Image18, ControlId::Image25, ControlId::BitBtn3});
  window_.SetFailureText(
      "This pad's loader (version 39) is newer than this updater supports. Get a newer "
      "Padwright; updating again with this one cannot help.");
  const QLabel* reason = window_.FailureLabel();
  ASSERT_TRUE(reason->isVisible());
  EXPECT_EQ(reason->geometry(), window_.ToWindow(kReasonBounds));
  EXPECT_LE(reason->heightForWidth(reason->width()), reason->height());
  testing::KeepGrab(window_.grab().toImage(), "failure-fit-800x600");
}

}  // namespace
}  // namespace padwright

int main(int argc, char** argv) {
  // Before the application object: the scale of every screen, and the offscreen platform's one
  // screen of the size asked for.
  qputenv("QT_SCALE_FACTOR", "2");
  const QSize screen = padwright::TestScreen();
  const QString config = QDir::temp().filePath(
      QStringLiteral("padwright-scale-screen-%1.json").arg(QCoreApplication::applicationPid()));
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, "
                              "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                              "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  QFile::remove(config);
  return result;
}
