// The window at 200 %: still 640 × 480 logical pixels, and its pictures drawn from the files made
// for that scale, so their edges and the text in them are as sharp as the screen allows. The
// judge is assets/tools/sharpness.py, which tells a render at a scale from the 1x picture
// enlarged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <set>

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

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
};

TEST_F(ScaleTest, PicturesAreSharpAt200Percent) {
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

}  // namespace
}  // namespace padwright

int main(int argc, char** argv) {
  // Before the application object: the scale of every screen.
  qputenv("QT_SCALE_FACTOR", "2");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
