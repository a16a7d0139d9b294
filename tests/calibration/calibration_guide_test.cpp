// The guidance of the calibration window: its size and place at opening, one window for
// "Calibrate", coverage and auto capture from the boards seen, the picture list with its
// searches and removals, the result panel and the earlier calibration.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/board_watch.h"
#include "calibration/calibration_file.h"
#include "calibration/calibration_run.h"
#include "calibration/previous_calibration.h"
#include "camera/frame_loop.h"
#include "chessboard_scene.h"
#include "fakes.h"
#include "ui/calibration_window.h"
#include "window_driver.h"
#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSource;
using testing::TestRig;
using testing::Click;
using testing::PumpUntil;
using testing::ServicesOf;
using testing::TextOf;
using testing::WorkDir;

std::vector<std::string> ListTexts(CalibrationWindow* w) {
  auto* list = qobject_cast<QListWidget*>(w->Widget("picture_list"));
  std::vector<std::string> out;
  for (int i = 0; list && i < list->count(); ++i)
    out.push_back(list->item(i)->text().toStdString());
  return out;
}

bool AllSearched(CalibrationWindow* w) {
  for (const std::string& t : ListTexts(w)) {
    if (t.find(": searching") != std::string::npos) return false;
  }
  return true;
}

// A picture file with PNG data under a .jpg name, as "Take Picture" writes them.
void WritePng(const std::string& path, const cv::Mat& bgr) {
  std::vector<uchar> png;
  cv::imencode(".png", bgr, png);
  WorkDir::WriteText(path, std::string(png.begin(), png.end()));
}

class GuideTest : public ::testing::Test {
 protected:
  // The program's frame loop over `frames`, stepped by the test; the first is read at once.
  void UseFrames(std::vector<cv::Mat> frames) {
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(
        std::make_unique<ScriptedSource>(std::move(frames), true));
    loop_ = std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "scripted",
                                        [this](const std::string& l) { t_.lines.push_back(l); });
    t_.frames = loop_;
    loop_->Step();
  }
  CalibrationWindow* Open(QWidget* parent = nullptr) {
    CalibrationWindow* w = OpenCalibrationWindow(ServicesOf(t_), parent);
    windows_.push_back(w);
    return w;
  }
  // The next camera picture shown by the preview.
  void NextShown() {
    loop_->Step();
    t_.sched.FireNext();
  }
  void TearDown() override {
    for (QPointer<CalibrationWindow>& w : windows_) delete w.data();
  }

  WorkDir wd_;
  TestRig t_;
  std::shared_ptr<FrameLoop> loop_;
  std::vector<QPointer<CalibrationWindow>> windows_;
};

TEST_F(GuideTest, OpensAtItsWorkingSizeAboveTheMainWindow) {
  UseFrames({cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90))});
  QWidget main;
  main.resize(400, 300);
  main.show();
  CalibrationWindow* w = Cal_Click(ServicesOf(t_), &main);
  windows_.push_back(w);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->isWindow());
  EXPECT_EQ(w->parentWidget(), &main);
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::Tool));
  const QSize opened = w->size();
  EXPECT_GE(w->Widget("frame_Cal")->width(), 640);
  EXPECT_GE(w->Widget("frame_Cal")->height(), 480);

  Click(w, "start_cam_cal_btn");
  QCoreApplication::processEvents();
  // The camera's 640 x 480 fits the room kept for it: nothing moves, nothing is cut off.
  EXPECT_EQ(w->size(), opened);
  for (const char* name :
       {"Cal_label", "Take_Pic_Button", "Start_Cal_btn", "label_Pic_counter", "exit_top_btn",
        "label_Error", "Error_status", "calib_cancel", "board_state", "auto_capture", "coverage",
        "picture_list", "remove_picture", "calib_result", "undistort_preview",
        "restore_previous"}) {
    QWidget* c = w->Widget(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->accessibleDescription().toStdString(), name);
    QRect inWindow(c->mapTo(w, QPoint(0, 0)), c->size());
    EXPECT_TRUE(w->rect().contains(inWindow)) << name;
    EXPECT_TRUE(c->isVisible()) << name;
  }
  EXPECT_EQ(w->Widget("Cal_label")->size(), QSize(640, 480));
}

TEST_F(GuideTest, CalibrateRaisesTheOpenWindowInsteadOfOpeningASecond) {
  UseFrames({cv::Mat(48, 64, CV_8UC3)});
  auto count = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      n += dynamic_cast<CalibrationWindow*>(top) && top->isVisible();
    return n;
  };
  QPointer<CalibrationWindow> first = Cal_Click(ServicesOf(t_), nullptr);
  windows_.push_back(first);
  first->showMinimized();
  EXPECT_EQ(Cal_Click(ServicesOf(t_), nullptr), first.data());
  EXPECT_FALSE(first->isMinimized());
  EXPECT_EQ(count(), 1);
  // Once closed, the next press opens a new one.
  Click(first, "exit_top_btn");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first.isNull());
  CalibrationWindow* second = Cal_Click(ServicesOf(t_), nullptr);
  windows_.push_back(second);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(count(), 1);
}

// Renders boards at known places so the tests know what the live search sees.
class BoardFramesTest : public GuideTest {
 protected:
  void SetUp() override {
    views_ = testing::ChessboardViews(testing::SceneCamera{}, 6);
    UseFrames(views_);
    w_ = Open();
    Click(w_, "start_cam_cal_btn");
  }
  // What the live search reports for the shown picture (its own thread would, a bit later).
  BoardSighting Sighting(int view) {
    return BoardSighting{w_->shownNumber, views_[view].size(),
                         FindBoardQuickly(views_[view], cv::Size(6, 9)), {}, {}};
  }
  std::vector<cv::Mat> views_;
  QPointer<CalibrationWindow> w_;
};

TEST_F(BoardFramesTest, LiveSearchShowsTheBoardStateAndCoverageFollowsThePicturesTaken) {
  // The window's own worker finds the board in the first picture.
  ASSERT_TRUE(PumpUntil([&] { return TextOf(w_->Widget("board_state")) == "board found"; }));
  w_->OnSighting(BoardSighting{w_->shownNumber, views_[0].size(), {}, {}, {}});
  EXPECT_EQ(TextOf(w_->Widget("board_state")), "no board");

  std::vector<ViewParameters> expected;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) NextShown();
    BoardSighting s = Sighting(i);
    ASSERT_FALSE(s.corners.empty());
    w_->OnSighting(s);
    Click(w_, "Take_Pic_Button");
    expected.push_back(ComputeViewParameters(s.corners, cv::Size(6, 9), s.picture));
    // Counted at once, before the file's own search has answered.
    EXPECT_EQ(w_->coverage().Count(), i + 1);
  }
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w_); }));
  EXPECT_EQ(ListTexts(w_).size(), 4u);
  Coverage want;
  for (const ViewParameters& v : expected) want.Add(v);
  auto spans = want.Spans();
  static const char* const kBars[] = {"coverage_x", "coverage_y", "coverage_size", "coverage_skew"};
  int nonZero = 0;
  for (int i = 0; i < 4; ++i) {
    auto* bar = qobject_cast<QProgressBar*>(w_->Widget(kBars[i]));
    ASSERT_NE(bar, nullptr);
    // The search of the file refines the corners; the bar moves by a point at most.
    EXPECT_NEAR(bar->value(), 100.0 * spans[i].progress, 1.0) << kBars[i];
    nonZero += bar->value() > 0;
  }
  EXPECT_GE(nonZero, 3);
  EXPECT_EQ(TextOf(w_->Widget("coverage_count")), "Pictures with a board: 4 of 25 needed");
}

TEST_F(BoardFramesTest, AutoCaptureTakesASteadyNewViewOnceThroughTakePicture) {
  auto* autoCapture = qobject_cast<QCheckBox*>(w_->Widget("auto_capture"));
  ASSERT_TRUE(autoCapture->isEnabled());
  autoCapture->setChecked(true);
  const int steady = WindowAutoCaptureSettings().steadyDetections;
  auto files = [] { return std::distance(fs::directory_iterator("Cal_Images"), {}); };
  for (int k = 0; k < steady - 1; ++k) w_->OnSighting(Sighting(0));
  EXPECT_EQ(files(), 0);  // not steady yet
  w_->OnSighting(Sighting(0));
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(TextOf(w_->Widget("label_Pic_counter")), "Pictures: 1");
  // Held longer on the same view: nothing new to take.
  NextShown();
  for (int k = 0; k < steady; ++k) w_->OnSighting(Sighting(0));
  EXPECT_EQ(files(), 1);
  // Another view, held: taken.
  for (int k = 0; k < steady; ++k) w_->OnSighting(Sighting(3));
  EXPECT_EQ(files(), 2);
  // Switched off: nothing more.
  autoCapture->setChecked(false);
  NextShown();
  for (int k = 0; k < steady; ++k) w_->OnSighting(Sighting(5));
  EXPECT_EQ(files(), 2);
}

TEST_F(GuideTest, PictureListShowsEachBoardAndRemovalMovesThePictureAside) {
  auto views = testing::ChessboardViews(testing::SceneCamera{}, 1);
  WritePng("Cal_Images/board.jpg", views[0]);
  WritePng("Cal_Images/blank.jpg", cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 200, 200)));
  WorkDir::WriteText("Cal_Images/broken.jpg", "not a picture");
  WorkDir::WriteText("Cal_Images/notes.txt", "other ending");
  UseFrames({cv::Mat(48, 64, CV_8UC3)});
  CalibrationWindow* w = Open();
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w); }));
  EXPECT_EQ(ListTexts(w), (std::vector<std::string>{"blank.jpg: no board", "board.jpg: board found",
                                                    "broken.jpg: not a picture"}));
  EXPECT_EQ(w->coverage().Count(), 1);

  const std::string blankBytes = WorkDir::ReadText("Cal_Images/blank.jpg");
  auto* list = qobject_cast<QListWidget*>(w->Widget("picture_list"));
  list->item(0)->setSelected(true);
  Click(w, "remove_picture");
  EXPECT_FALSE(fs::exists("Cal_Images/blank.jpg"));
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/removed/blank.jpg"), blankBytes);
  EXPECT_EQ(ListTexts(w).size(), 2u);
  // The same name removed again keeps both.
  WorkDir::WriteText("Cal_Images/blank.jpg", "second");
  w->RefreshPictures();
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w); }));
  list->clearSelection();
  list->item(0)->setSelected(true);
  Click(w, "remove_picture");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/removed/blank.jpg"), blankBytes);
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/removed/blank-2.jpg"), "second");
  // Removing the board takes it out of the coverage; nothing selected says so.
  list->clearSelection();
  list->item(0)->setSelected(true);
  Click(w, "remove_picture");
  EXPECT_EQ(w->coverage().Count(), 0);
  list->clearSelection();
  Click(w, "remove_picture");
  EXPECT_EQ(t_.lines.back(), "Remove picture: no picture selected");
}

TEST_F(GuideTest, RemovalNeverMovesAPictureThroughALinkedRemovedFolder) {
  WritePng("Cal_Images/blank.jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 200, 200)));
  const fs::path outside = fs::absolute("outside");
  fs::create_directories(outside);
  fs::create_symlink(outside, "Cal_Images/removed");
  UseFrames({cv::Mat(48, 64, CV_8UC3)});
  CalibrationWindow* w = Open();
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w); }));
  auto* list = qobject_cast<QListWidget*>(w->Widget("picture_list"));
  list->item(0)->setSelected(true);
  Click(w, "remove_picture");
  EXPECT_TRUE(fs::exists("Cal_Images/blank.jpg"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_NE(t_.lines.back().find("symbolic link"), std::string::npos) << t_.lines.back();
}

TEST_F(GuideTest, TwoHundredPicturesAreListedAtOnceAndSearchedBehind) {
  const cv::Mat blank(120, 160, CV_8UC3, cv::Scalar(128, 128, 128));
  for (int i = 0; i < 200; ++i) WritePng("Cal_Images/" + std::to_string(i) + ".0.jpg", blank);
  UseFrames({blank});
  CalibrationWindow* w = Open();
  // Listed when the window opens; the searches answer later, one by one.
  auto* list = qobject_cast<QListWidget*>(w->Widget("picture_list"));
  EXPECT_EQ(list->count(), 200);
  QCoreApplication::processEvents();
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w); }));
  for (const std::string& t : ListTexts(w)) EXPECT_NE(t.find(": no board"), std::string::npos) << t;
}

TEST_F(GuideTest, RestorePreviousPutsTheKeptPairBack) {
  cv::Mat a = (cv::Mat_<double>(3, 3) << 400, 0, 320, 0, 400, 240, 0, 0, 1);
  cv::Mat b = (cv::Mat_<double>(3, 3) << 500, 0, 300, 0, 500, 200, 0, 0, 1);
  cv::Mat d = cv::Mat::zeros(1, 5, CV_64F);
  UseFrames({cv::Mat(48, 64, CV_8UC3)});
  ASSERT_TRUE(ReplaceCalibration(a, d));
  {
    CalibrationWindow* w = Open();
    EXPECT_FALSE(w->Widget("restore_previous")->isEnabled());  // nothing kept yet
  }
  const std::string aBytes = WorkDir::ReadText(kCameraMatrixFile);
  ASSERT_TRUE(ReplaceCalibration(b, d));
  const std::string bBytes = WorkDir::ReadText(kCameraMatrixFile);
  CalibrationWindow* w = Open();
  ASSERT_TRUE(w->Widget("restore_previous")->isEnabled());
  Click(w, "restore_previous");
  EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), aBytes);
  EXPECT_EQ(WorkDir::ReadText(kPreviousCameraMatrixFile), bBytes);
}

TEST_F(GuideTest, ARunShowsItsResultKeepsTheEarlierPairAndNamesEachViewsError) {
  testing::WritePictures(testing::ChessboardViews(testing::SceneCamera{}, 25), "Cal_Images", "view",
                         "jpg");
  cv::Mat earlier = (cv::Mat_<double>(3, 3) << 840, 0, 324, 0, 840, 236, 0, 0, 1);
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, earlier));
  ASSERT_TRUE(Write_calibration_file(kDistortionFile, cv::Mat::zeros(1, 5, CV_64F)));
  const std::string earlierBytes = WorkDir::ReadText(kCameraMatrixFile);
  UseFrames({cv::Mat(480, 640, CV_8UC3, cv::Scalar(50, 60, 70))});
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  EXPECT_FALSE(w->Widget("undistort_preview")->isEnabled());
  Click(w, "Start_Cal_btn");
  EXPECT_FALSE(w->Widget("remove_picture")->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !w->running(); }));
  ASSERT_EQ(TextOf(w->Widget("Error_status")), "Error Status:\n OK ");
  EXPECT_EQ(WorkDir::ReadText(kPreviousCameraMatrixFile), earlierBytes);

  const std::string result = TextOf(w->Widget("calib_result"));
  // The scene camera's intrinsics, to a fraction of a pixel.
  for (auto [name, truth] :
       {std::pair{"fx ", 620.0}, {"fy ", 610.0}, {"cx ", 331.0}, {"cy ", 236.0}}) {
    size_t at = result.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_NEAR(std::stod(result.substr(at + 3)), truth, 0.5) << name;
  }
  for (const char* part :
       {"RMS error: ", "Mean error: ", "\" OK \" when below 0.1: OK", "Worst views:",
        "Written: ./Calibration/cameraMatrix.txt, "
        "./Calibration/cameraDistortion.txt, calibresult.png",
        "Earlier calibration kept in ./Calibration/previous/"}) {
    EXPECT_NE(result.find(part), std::string::npos) << part << " in\n" << result;
  }
  // The views of this scene stay near the middle: the edges are named as not covered.
  EXPECT_EQ(result.rfind("Warning: edges not covered: X ", 0), 0u) << result;
  EXPECT_NE(result.find("Uncertainty: "), std::string::npos) << result;
  EXPECT_NE(result.find(", ./Calibration/uncertainty.png, ./Calibration/uncertainty.txt"),
            std::string::npos)
      << result;
  // Coverage warning, two error lines, intrinsics, three worst views, uncertainty and perhaps
  // its advice, written files, kept calibration.
  const bool advice = result.find("uncertain at the picture edges") != std::string::npos;
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1 + 4 + 3 + 1 + advice + 2);
  ASSERT_TRUE(PumpUntil([&] { return AllSearched(w); }));
  for (const std::string& t : ListTexts(w)) {
    EXPECT_NE(t.find("board found, error 0."), std::string::npos) << t;
  }
  EXPECT_TRUE(w->Widget("undistort_preview")->isEnabled());
  EXPECT_TRUE(w->Widget("remove_picture")->isEnabled());
  ASSERT_TRUE(w->Widget("restore_previous")->isEnabled());
  Click(w, "restore_previous");
  EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), earlierBytes);

  // The undistorted preview leaves the picture "Take Picture" saves as the camera gave it.
  qobject_cast<QCheckBox*>(w->Widget("undistort_preview"))->setChecked(true);
  Click(w, "Take_Pic_Button");
  cv::Mat saved = cv::imread("Cal_Images/1.0.jpg");
  ASSERT_FALSE(saved.empty());
  // JPEG at high quality: within a few levels of the camera's picture.
  EXPECT_LE(cv::norm(saved, cv::Mat(480, 640, CV_8UC3, cv::Scalar(50, 60, 70)), cv::NORM_INF), 4.0);
}

}  // namespace
}  // namespace cvpos

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
