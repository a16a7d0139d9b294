// The calibration window's own message line, its result after "Restore previous", the maps,
// its fixed layout and its check boxes, and the ChArUco board seen live.

#include "ui/calibration_window.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "calibration/calibration_file.h"
#include "calibration/calibration_trust.h"
#include "calibration/previous_calibration.h"
#include "camera/frame_loop.h"
#include "charuco_scene.h"
#include "chessboard_scene.h"
#include "fakes.h"
#include "window_driver.h"
#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestRig;
using testing::Click;
using testing::PumpUntil;
using testing::ServicesOf;
using testing::TextOf;
using testing::WorkDir;

// Opens the calibration window on scripted camera frames, presses its buttons by widget name and
// checks what it then shows: message line, result text, map list, enabled controls. Each test
// calls Start() first, which builds the frame loop, puts it in the rig and opens the window from
// there. Runs and checks go on after the click that starts them, so the tests wait with PumpUntil
// on running() or checking() before they read a result.
cv::Mat Matrix(double f) {
  return (cv::Mat_<double>(3, 3) << f, 0, 320, 0, f, 240, 0, 0, 1);
}

// Members are destroyed in reverse order, so wd_ goes last, after the loop and the rig; TearDown
// deletes the window before any of them.
class WindowTrustTest : public ::testing::Test {
 protected:
  explicit WindowTrustTest(bool folders = true) : wd_(folders) {}
  CalibrationWindow* Start(std::vector<cv::Mat> frames = {SolidFrame(640, 480, {90, 90, 90})}) {
    // A lambda that owned the unique_ptr directly could not be copied, as std::function requires,
    // hence the shared holder. The source can be handed out once only: a second call would return
    // a null pointer.
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(
        std::make_unique<ScriptedSource>(std::move(frames), true));
    loop_ = std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "scripted",
                                        [this](const std::string& l) { t_.lines.push_back(l); });
    t_.frames = loop_;
    // This single step supplies the picture that the first Take Picture saves. A test that wants a
    // later frame calls Step() itself.
    loop_->Step();
    w_ = OpenCalibrationWindow(ServicesOf(t_), nullptr);
    Click(w_, "start_cam_cal_btn");
    return w_;
  }
  // The QPointer turns null when the window has already been deleted, as at the end of the
  // cross-check test, and deleting null does nothing.
  void TearDown() override { delete w_.data(); }

  WorkDir wd_;
  TestRig t_;
  std::shared_ptr<FrameLoop> loop_;
  QPointer<CalibrationWindow> w_;
};

class NoFoldersTest : public WindowTrustTest {
 protected:
  NoFoldersTest() : WindowTrustTest(false) {}
};

TEST_F(NoFoldersTest, TakePictureWithoutThePictureFolderSaysWhyInTheWindow) {
  CalibrationWindow* w = Start();
  Click(w, "Take_Pic_Button");
  const std::string line =
      "Take Picture: ./Cal_Images/1.0.jpg not saved: the folder ./Cal_Images is missing";
  EXPECT_EQ(w->messageText(), line);
  EXPECT_EQ(t_.lines.back(), line);  // and in the main window's messages, as before
}

TEST_F(WindowTrustTest, EveryActionReportsOnTheWindowsOwnMessageLine) {
  CalibrationWindow* w = Start();
  // The cases run in order on one window and build on each other: the first click saves 1.0.jpg,
  // the second finds no new frame because the test has not stepped the loop again, and the last
  // run counts that one saved file against the 25 it needs. Reordering them changes the expected
  // lines.
  struct Case {
    std::function<void()> act;
    std::string line;  // the message line starts with this
  } cases[] = {
      {[&] { Click(w, "Take_Pic_Button"); }, "Take Picture: saved ./Cal_Images/1.0.jpg"},
      {[&] { Click(w, "Take_Pic_Button"); },
       "Take Picture: nothing saved: no new camera picture since the last one saved"},
      {[&] { w->RemoveSelectedPictures(); }, "Remove picture: no picture selected"},
      {[&] { w->RestorePreviousCalibration(); }, "Restore previous: "},
      {[&] { w->CrossCheckRun(); },
       "Cross-check: calibrate first; the cross-check splits the views of a run"},
      {[&] { w->CheckCalibrationRun(); }, "Check calibration: no calibration to check: "},
      {[&] {
         Click(w, "Start_Cal_btn");
         PumpUntil([&] { return !w->running(); });
       },
       "Cannot calibrate: 1 files in ./Cal_Images match ./Cal_Images/*.jpg: 25 or more "
       "pictures with a board are needed"},
  };
  for (const Case& c : cases) {
    c.act();
    // rfind with position 0 can match at the start only, so 0 means the line begins with the
    // expected text; what follows, such as the reason after "Restore previous: ", is left open.
    EXPECT_EQ(w->messageText().rfind(c.line, 0), 0u) << w->messageText();
  }
  // The run's start, printed over several lines, reads as one line here.
  EXPECT_NE(std::find(t_.lines.begin(), t_.lines.end(), kNotEnoughInputs), t_.lines.end());
}

TEST_F(WindowTrustTest, AfterRestorePreviousTheResultShowsTheRestoredPair) {
  // An earlier pair kept, and a run that wrote a new one with its uncertainty map.
  fs::create_directories(kPreviousFolder);
  // The focal lengths tell the pairs apart in the result text: 840 is the earlier pair, 620 the
  // one in use now.
  ASSERT_TRUE(Write_calibration_file(kPreviousCameraMatrixFile, Matrix(840)));
  ASSERT_TRUE(Write_calibration_file(kPreviousDistortionFile, cv::Mat::zeros(1, 5, CV_64F)));
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, Matrix(620)));
  ASSERT_TRUE(Write_calibration_file(kDistortionFile, cv::Mat::zeros(1, 5, CV_64F)));
  CalibrationWindow* w = Start();
  // Replaces the calculation: it returns a finished outcome and writes nothing itself, which is
  // why the 620 pair had to be on disk already to match written = true.
  w->runner = [](const std::vector<std::string>&, const CalibrationHooks&) {
    CalibrationOutcome out;
    out.calibration.mtx = Matrix(620);
    out.calibration.dist = cv::Mat::zeros(1, 5, CV_64F);
    out.viewFiles = {"./Cal_Images/1.0.jpg"};
    out.viewErrors = {0.05};
    out.imageSize = cv::Size(640, 480);
    out.written = true;
    out.matrixPath = kCameraMatrixFile;
    out.distortionPath = kDistortionFile;
    out.errorText = "Total error:\n0.04";
    out.statusText = "Error Status:\n OK ";
    out.trust.mapped = true;
    // A flat map of 0.3 px goes with equal centre and worst values, so both figures in the result
    // text must read 0.30.
    out.trust.grid = cv::Mat(kMapRows, kMapColumns, CV_64F, cv::Scalar(0.3));
    out.trust.worst = out.trust.centre = out.trust.edges = 0.3;
    return out;
  };
  Click(w, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return !w->running(); }));
  auto* maps = qobject_cast<QComboBox*>(w->Widget("map_choice"));
  // Entry 0 is the plain picture and entry 1 the run's uncertainty map; after the restore only one
  // entry may be left.
  ASSERT_EQ(maps->count(), 2);
  std::string result = TextOf(w->Widget("calib_result"));
  EXPECT_NE(result.find("fx 620.00"), std::string::npos) << result;
  EXPECT_NE(result.find("Uncertainty: 0.30 px at the centre, 0.30 px at worst"), std::string::npos)
      << result;
  // The map over the preview, at the preview's size (the layout stays as it is).
  QWidget* preview = w->Widget("Cal_label");
  const QImage plain = preview->grab().toImage();
  maps->setCurrentIndex(1);
  const QImage mapped = preview->grab().toImage();
  EXPECT_EQ(mapped.size(), QSize(640, 480));
  EXPECT_NE(mapped, plain);
  maps->setCurrentIndex(0);
  EXPECT_EQ(preview->grab().toImage(), plain);

  Click(w, "restore_previous");
  result = TextOf(w->Widget("calib_result"));
  EXPECT_EQ(result.rfind("Restored calibration (./Calibration/cameraMatrix.txt):\nfx 840.00", 0),
            0u)
      << result;
  // Each word belongs to the replaced run: its focal length, its file note, its status and its
  // map. None of them may be shown for the restored pair.
  for (const char* stale : {"620", "Written:", "OK", "Uncertainty"})
    EXPECT_EQ(result.find(stale), std::string::npos) << stale << " in " << result;
  EXPECT_EQ(TextOf(w->Widget("label_Error")), "Total error: ");
  EXPECT_EQ(TextOf(w->Widget("Error_status")), "Error Status: ");
  EXPECT_EQ(maps->count(), 1);
  // A restored pair comes without the views of a run, and those are what the cross-check splits.
  EXPECT_FALSE(w->Widget("cross_check")->isEnabled());
}

TEST_F(WindowTrustTest, LongLinesWrapAndTheLayoutStaysWhereItWas) {
  CalibrationWindow* w = Start();
  QCoreApplication::processEvents();
  const QSize size = w->size();
  const QPoint preview = w->Widget("frame_Cal")->pos();
  // The panel's controls above the result stay where they are whatever the result says
  // (measured once the window has settled after its first result).
  auto at = [w](const char* name) { return w->Widget(name)->mapTo(w, QPoint(0, 0)); };
  static_cast<QLabel*>(w->Widget("calib_result"))->setText("No result: the run was cancelled");
  QCoreApplication::processEvents();
  const QPoint undistort = at("undistort_preview"), restore = at("restore_previous");
  for (const char* result :
       {"RMS error: 0.0513 px\nMean error\n\n\n\n\n\n\n\n\n\nWritten", "Restored calibration"}) {
    static_cast<QLabel*>(w->Widget("calib_result"))->setText(result);
    QCoreApplication::processEvents();
    EXPECT_EQ(at("undistort_preview"), undistort) << result;
    EXPECT_EQ(at("restore_previous"), restore);
  }
  // Without spaces, 300 letters give word wrap no place to break, the hardest case for a label:
  // its minimum width could widen the window.
  const std::string longLine(300, 'x');
  for (const char* name : {"label_Error", "Error_status", "calib_progress", "Ant_pic_err_lab1",
                           "Ant_pic_err_lab2", "calib_result", "board_state"}) {
    static_cast<QLabel*>(w->Widget(name))
        ->setText(QString::fromStdString("Pictures searched: 12 of 56 " + longLine.substr(0, 40) +
                                         " " + longLine));
  }
  w->Say("Calibration: skipped ./Cal_Images/" + longLine + ".jpg: not a picture");
  QCoreApplication::processEvents();
  EXPECT_EQ(w->size().width(), size.width());
  EXPECT_EQ(w->Widget("frame_Cal")->pos(), preview);
}

TEST_F(WindowTrustTest, CheckBoxesAnswerToAClickAnywhereOnThem) {
  CalibrationWindow* w = Start();
  auto* box = qobject_cast<QCheckBox*>(w->Widget("auto_capture"));
  ASSERT_TRUE(box->isEnabled());
  // Right of the text, where a plain check box does not answer.
  QPoint far(box->width() - 3, box->height() / 2);
  // Makes sure the point really lies beyond the text, with 30 px allowed for the square and its
  // gap; on a narrower box the clicks would prove nothing.
  ASSERT_GT(far.x(), box->fontMetrics().horizontalAdvance(box->text()) + 30);
  for (bool expected : {true, false}) {
    QMouseEvent press(QEvent::MouseButtonPress, far, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, far, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(box, &press);
    QApplication::sendEvent(box, &release);
    EXPECT_EQ(box->isChecked(), expected);
  }
}

TEST_F(WindowTrustTest, AChArUcoBoardPartlyOutOfThePictureIsSeenLive) {
  testing::SceneCamera cam;
  CharucoSettings s;
  cv::Mat partial = testing::RenderCharuco(cam, s, {0, 15, -10}, {150, 0, 420});
  CalibrationWindow* w = Start({partial, partial, partial});
  BoardChoice b;
  b.kind = BoardKind::Charuco;
  b.charuco = s;
  w->SetBoard(b);
  EXPECT_EQ(qobject_cast<QComboBox*>(w->Widget("board_kind"))->currentIndex(), 1);
  loop_->Step();
  // show_frames is called on every pass, as the label may need several before the search's answer
  // reaches it.
  ASSERT_TRUE(PumpUntil([&] {
    w->show_frames();
    return TextOf(w->Widget("board_state")) == "board found";
  }));
  // A board of even rows is refused with the reason; the window keeps its board.
  b.charuco.squaresY = 6;
  w->SetBoard(b);
  EXPECT_NE(w->messageText().find("odd number of rows"), std::string::npos) << w->messageText();
  EXPECT_EQ(w->board().charuco.squaresY, 5);
  Click(w, "save_board");
  EXPECT_EQ(w->messageText().rfind("Save ChArUco board: charuco_board.png written (7x5 squares", 0),
            0u)
      << w->messageText();
  EXPECT_TRUE(fs::exists(kBoardPicture));
}

TEST_F(WindowTrustTest, CrossCheckAfterARunShowsTheHalvesMapOnTheMessageLine) {
  testing::WritePictures(testing::ChessboardViews(testing::SceneCamera{}, 25), "Cal_Images", "view",
                         "jpg");
  CalibrationWindow* w = Start();
  EXPECT_FALSE(w->Widget("cross_check")->isEnabled());  // nothing to split yet
  Click(w, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return !w->running(); }));
  ASSERT_TRUE(w->Widget("cross_check")->isEnabled()) << TextOf(w->Widget("calib_result"));
  ASSERT_FALSE(w->uncertaintyMap().px.empty());
  Click(w, "cross_check");
  EXPECT_TRUE(w->checking());
  // One at a time: a second cross-check, a check or another board wait for it.
  EXPECT_FALSE(w->Widget("cross_check")->isEnabled());
  EXPECT_FALSE(w->Widget("check_calibration")->isEnabled());
  EXPECT_FALSE(w->Widget("board_kind")->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !w->checking(); }));
  EXPECT_EQ(w->messageText().rfind("Cross-check: the halves differ by ", 0), 0u)
      << w->messageText();
  EXPECT_GT(w->crossCheckMap().worst, 0);
  auto* maps = qobject_cast<QComboBox*>(w->Widget("map_choice"));
  EXPECT_EQ(maps->currentText().toStdString(), kCrossCheckMapEntry);
  EXPECT_TRUE(fs::exists(kCrossCheckPicture));

  // Closed during a cross-check: hidden at once, gone once the worker has ended.
  Click(w, "cross_check");
  ASSERT_TRUE(w->checking());
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->closing());
  ASSERT_TRUE(PumpUntil([&] {
    // deleteLater() posts DeferredDelete events, which event processing outside a running exec()
    // leaves waiting, so they are sent by hand. Once w_ is null the raw pointer w dangles and must
    // not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w_.isNull();
  }));
}

TEST_F(WindowTrustTest, CheckCalibrationWithTheBoardInViewSaysWhetherTheCameraStillMatches) {
  const testing::SceneCamera cam;
  struct Case {
    // Scales both focal lengths of the camera that looks at the board, while the files keep the
    // values of the unchanged one: 1.03 means 3% longer than calibrated.
    double focalFactor;
    const char* start;
  } cases[] = {
      {1.0, "Check calibration: The camera still matches its calibration (error 0.0"},
      {1.03, "Check calibration: The camera has changed since its calibration ("},
  };
  CalibrationWindow* w = Start();
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, cv::Mat(cam.K())));
  ASSERT_TRUE(Write_calibration_file(kDistortionFile, cv::Mat::zeros(1, 5, CV_64F)));
  for (const Case& c : cases) {
    testing::SceneCamera now = cam;
    now.fx *= c.focalFactor;
    now.fy *= c.focalFactor;
    Click(w, "check_calibration");
    ASSERT_TRUE(w->checking());
    EXPECT_EQ(w->messageText().rfind("Check calibration: show the board", 0), 0u);
    // The live search's sightings of the board at different places and angles.
    for (const cv::Mat& view : testing::ChessboardViews(now, kCheckViews)) {
      BoardSightingPoints f = FindBoardInPicture(view, w->board());
      ASSERT_FALSE(f.corners.empty());
      // Sightings go straight into the window, without the live search, and carry its current
      // shownNumber. After kCheckViews of them the check is expected to end by itself.
      w->OnSighting(BoardSighting{w->shownNumber, view.size(), f.grid, f.corners, f.objectPoints});
    }
    ASSERT_TRUE(PumpUntil([&] { return !w->checking(); }));
    EXPECT_EQ(w->messageText().rfind(c.start, 0), 0u) << w->messageText();
  }
}

}  // namespace
}  // namespace cvpos

// Widgets need a QApplication before the first of them is created, hence an own main instead of
// the one gtest offers.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
