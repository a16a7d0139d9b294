// The region selector: scaled to fit the screen, the box always in camera pixels, the keyboard
// alone can set it, and the keys that confirm and cancel.

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ui/region_selector.h"

namespace cvpos {
namespace {

cv::Mat Picture(int w, int h) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(40, 90, 160));
  cv::rectangle(m, cv::Rect(w / 4, h / 4, w / 8, h / 8), cv::Scalar(255, 255, 255), cv::FILLED);
  return m;
}

TEST(RegionSelector, ScaledDownNeverUpToFitTheRoom) {
  const struct {
    cv::Size picture;
    QSize room;
    double scale;
  } cases[] = {
      {{640, 480}, {1366, 768}, 1.0},             // fits as it is: never enlarged
      {{1501, 600}, {1366, 768}, 1300.0 / 1501},  // too wide: the width decides
      {{1280, 960}, {1366, 768}, 668.0 / 960},    // too tall: the height decides
      {{1920, 1080}, {1920, 1080}, 980.0 / 1080},
  };
  const QSize reserved(66, 100);
  for (const auto& c : cases) {
    const double s = RegionSelector::FitScale(c.picture, c.room, reserved);
    EXPECT_NEAR(s, c.scale, 1e-9) << c.picture.width << "x" << c.picture.height;
    EXPECT_LE(c.picture.width * s + reserved.width(), c.room.width() + 1e-9);
    EXPECT_LE(c.picture.height * s + reserved.height(), c.room.height() + 1e-9);
  }
}

TEST(RegionSelector, WindowFitsASmallScreenAndSaysWhatToDo) {
  RegionSelector selector(Picture(1920, 1080), QSize(1366, 768));
  selector.show();
  QApplication::processEvents();
  EXPECT_EQ(selector.windowTitle(), "ROI selector");
  EXPECT_LE(selector.width(), 1366);
  EXPECT_LE(selector.height(), 768 - 30) << "room for the title bar";
  auto* instruction = selector.findChild<QLabel*>("roi_instruction");
  ASSERT_NE(instruction, nullptr);
  EXPECT_TRUE(instruction->text().contains("Enter or Space confirms"));
  EXPECT_TRUE(instruction->isVisible());
  EXPECT_LT(selector.canvas()->scale(), 1.0);
}

TEST(RegionSelector, KeyboardAloneSetsTheBoxInCameraPixels) {
  // Shown at half size: keys and the result still speak camera pixels.
  RegionSelector selector(Picture(1000, 800), QSize(600, 600));
  selector.show();
  QApplication::processEvents();
  ASSERT_LT(selector.canvas()->scale(), 1.0);
  EXPECT_TRUE(selector.canvas()->box().empty());
  // The first arrow makes a box a quarter of each side, in the middle.
  QTest::keyClick(&selector, Qt::Key_Right);
  EXPECT_EQ(selector.canvas()->box(), cv::Rect(375, 300, 250, 200));
  QTest::keyClick(&selector, Qt::Key_Right);
  QTest::keyClick(&selector, Qt::Key_Up);
  EXPECT_EQ(selector.canvas()->box(), cv::Rect(395, 284, 250, 200));
  QTest::keyClick(&selector, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(&selector, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&selector, Qt::Key_Down, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(selector.canvas()->box(), cv::Rect(395, 284, 230, 217));
  auto* shown = selector.findChild<QLabel*>("roi_box");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->text().startsWith("Box: x 395, y 284, 230 x 217 camera pixels"))
      << shown->text().toStdString();
  // Against the edge it stops; the box stays inside the picture.
  for (int i = 0; i < 100; ++i) QTest::keyClick(&selector, Qt::Key_Left);
  for (int i = 0; i < 100; ++i) QTest::keyClick(&selector, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(selector.canvas()->box(), cv::Rect(0, 284, 1000, 217));
  QTest::keyClick(&selector, Qt::Key_Return);
  EXPECT_EQ(selector.result(), cv::Rect(0, 284, 1000, 217));
  EXPECT_EQ(selector.result(), selector.canvas()->box());
}

TEST(RegionSelector, MouseBoxIsMappedBackToCameraPixels) {
  RegionSelector selector(Picture(1000, 800), QSize(600, 600));
  selector.show();
  QApplication::processEvents();
  RegionCanvas* c = selector.canvas();
  const double s = c->scale();
  auto at = [s](int x, int y) {
    return QPoint(static_cast<int>(x * s + 0.5), static_cast<int>(y * s + 0.5));
  };
  // Dragged up and to the left: the box is the same.
  QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, at(600, 500));
  QTest::mouseMove(c, at(300, 250));
  QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, at(200, 100));
  const cv::Rect b = c->box();
  EXPECT_NEAR(b.x, 200, 2);
  EXPECT_NEAR(b.y, 100, 2);
  EXPECT_NEAR(b.width, 400, 3);
  EXPECT_NEAR(b.height, 400, 3);
  QTest::keyClick(&selector, Qt::Key_Space);
  EXPECT_EQ(selector.result(), b);
}

TEST(RegionSelector, EscapeAndCCancelWithAnEmptyBox) {
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_C}) {
    RegionSelector selector(Picture(320, 240), QSize(1366, 768));
    selector.show();
    QApplication::processEvents();
    QTest::keyClick(&selector, Qt::Key_Right);
    ASSERT_FALSE(selector.canvas()->box().empty());
    QTest::keyClick(&selector, key);
    EXPECT_TRUE(selector.result().empty()) << key;
    EXPECT_EQ(selector.result(), cv::Rect()) << key;
    EXPECT_EQ(selector.result(), cv::Rect());
    EXPECT_EQ(selector.canvas()->scale(), 1.0) << "a small picture is shown as it is";
  }
}

}  // namespace
}  // namespace cvpos
