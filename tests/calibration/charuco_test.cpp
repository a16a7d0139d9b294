// ChArUco boards: the board's own checks, detection of boards partly outside the picture, and
// a whole calibration run on them with its uncertainty map.

#include "calibration/charuco.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "calibration/board_finder.h"
#include "calibration/calibration_trust.h"
#include "charuco_scene.h"
#include "chessboard_scene.h"
#include "demo/demo_charuco.h"
#include "demo/demo_scene.h"
#include "work_dir.h"

namespace cvpos {
namespace {

using testing::SceneCamera;

// Checks ChArUco boards in three stages: settings are accepted or refused, single pictures are
// searched, and whole folders of pictures go through RunTrustedCalibration. The pictures are
// rendered with a known camera, so found corners and fitted matrices can be compared with exact
// values. This camera has unequal focal lengths and a centre away from the middle (640, 360), so
// swapped axes or an assumed centre would show. Runs read from ./Cal_Images, so the WorkDir comes
// first, then the pictures, then the run.
SceneCamera WideCamera() {
  SceneCamera cam;
  cam.fx = 900;
  cam.fy = 890;
  cam.cx = 645;
  cam.cy = 355;
  cam.size = cv::Size(1280, 720);
  return cam;
}

TEST(Charuco, BoardsThatCannotBeUsedAreRefusedWithTheReason) {
  // CharucoProblem and MakeCharucoBoard must agree: with an empty problem the board is built, with
  // any other it throws. For the marker count, an 11x11 board has 121 squares, of which 60 carry a
  // marker, more than the 50 of 4x4_50.
  struct Case {
    int squaresX, squaresY;
    double square, marker;
    const char* dictionary;
    const char* problemPart;  // empty: usable
  } cases[] = {
      {7, 5, 30, 22, "4x4_100", ""},
      {5, 7, 30, 22, "6x6_250", ""},
      {7, 6, 30, 22, "4x4_100", "odd number of rows (6 given)"},
      {7, 5, 30, 30, "4x4_100", "smaller than the square side"},
      {7, 5, 30, 0, "4x4_100", "above 0"},
      {7, 5, 30, 22, "7x7_1000", "unknown ChArUco dictionary \"7x7_1000\""},
      {11, 11, 30, 22, "4x4_50", "needs 60 markers, the dictionary 4x4_50 has 50"},
      {2, 5, 30, 22, "4x4_100", "3 to 40 squares"},
  };
  for (const Case& c : cases) {
    CharucoSettings s{c.squaresX, c.squaresY, c.square, c.marker, c.dictionary};
    std::string problem = CharucoProblem(s);
    if (*c.problemPart == '\0') {
      EXPECT_EQ(problem, "") << c.squaresX << "x" << c.squaresY;
      EXPECT_NO_THROW(MakeCharucoBoard(s));
    } else {
      EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;
      EXPECT_THROW(MakeCharucoBoard(s), std::invalid_argument);
    }
  }
}

TEST(Charuco, FindsTheCornersOfABoardPartlyOutsideThePicture) {
  const SceneCamera cam = WideCamera();
  const CharucoSettings s;
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(s);
  // The default 7x5 squares have 6x4 = 24 inner corners.
  const int all = static_cast<int>(board->chessboardCorners.size());
  int partial = 0, corners = 0, far = 0;
  // Poses 2, 5, 8 and 11 of the 12 are pushed over an edge, one for each side; the check after the
  // loop asks for at least three.
  for (const testing::CharucoPose& pose : testing::CharucoPoses(cam, s, 12)) {
    cv::Mat picture = testing::RenderCharuco(cam, s, pose.rollTiltTurn, pose.centre);
    std::vector<cv::Point2f> truth =
        testing::CharucoGridInPicture(cam, s, pose.rollTiltTurn, pose.centre);
    int outside = 0;
    for (const cv::Point2f& p : truth) {
      if (!cv::Rect(0, 0, cam.size.width, cam.size.height).contains(p)) ++outside;
    }
    CharucoView view = FindCharuco(picture, *board);
    ASSERT_TRUE(view.usable) << "centre " << pose.centre;
    if (outside > 0) {
      ++partial;
      // A corner outside the picture cannot be found: with 8 of 24 outside, at most 16 may be
      // reported.
      EXPECT_LE(static_cast<int>(view.ids.size()), all - outside);
    }
    // Pixel centres count as whole coordinates, as for the chessboard: no half-pixel shift.
    // A steeply seen corner may miss by a pixel; most are within half a pixel.
    cv::Point2f shift(0, 0);
    for (size_t k = 0; k < view.ids.size(); ++k) {
      // A partial view has gaps, so k is only the position in the list; the id gives the corner's
      // place in truth.
      double miss = cv::norm(view.corners[k] - truth[view.ids[k]]);
      EXPECT_LT(miss, 1.5) << "corner " << view.ids[k];
      corners += 1;
      far += miss > 0.5 ? 1 : 0;
      // Averages the signed misses, so that random ones cancel and a constant offset stays. A
      // half-pixel shift on both axes would give about 0.71, well above the 0.3 allowed.
      shift += (view.corners[k] - truth[view.ids[k]]) / static_cast<float>(view.ids.size());
    }
    EXPECT_LT(cv::norm(shift), 0.3);
    // The whole grid, the part outside the picture included, as coverage sees it.
    ASSERT_EQ(view.grid.size(), truth.size());
    // grid holds every corner of the board, so its index is the corner number. The limit is wider
    // here because corners outside the picture can only be calculated, not seen.
    for (size_t k = 0; k < truth.size(); ++k) EXPECT_LT(cv::norm(view.grid[k] - truth[k]), 2.0);
  }
  EXPECT_GE(partial, 3);
  // Integer division: with 240 corners found, at most 11 may miss by more than half a pixel.
  EXPECT_LT(far, corners / 20);
}

TEST(Charuco, ABoardOfAnotherDictionaryOrNoBoardIsNotAView) {
  const SceneCamera cam = WideCamera();
  CharucoSettings printed;
  printed.dictionary = "5x5_100";
  // Same layout, other marker patterns: only the dictionary keeps this board from being a view.
  cv::Mat other = testing::RenderCharuco(cam, printed, {0, 10, 10}, {0, 0, 500});
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(CharucoSettings{});
  EXPECT_FALSE(FindCharuco(other, *board).usable);
  EXPECT_FALSE(FindCharuco(cv::Mat(cam.size, CV_8UC3, cv::Scalar::all(128)), *board).usable);
  // A chessboard is no ChArUco board either.
  cv::Mat chess = testing::RenderChessboard(testing::SceneCamera{}, 9, 6, {0, 0, 0}, {0, 0, 17});
  EXPECT_FALSE(FindCharuco(chess, *board).usable);
}

TEST(Charuco, CalibratesFromPartialViewsAndWritesTheUncertaintyMap) {
  testing::WorkDir dir;
  const SceneCamera cam = WideCamera();
  BoardChoice choice;
  choice.kind = BoardKind::Charuco;
  std::vector<cv::Mat> pictures;
  // Every third of the 30 poses, 10 in all, is pushed past the picture's edge; the check further
  // down asks for at least 8 incomplete views.
  for (const testing::CharucoPose& pose : testing::CharucoPoses(cam, choice.charuco, 30))
    pictures.push_back(testing::RenderCharuco(cam, choice.charuco, pose.rollTiltTurn, pose.centre));
  testing::WritePictures(pictures, "Cal_Images", "view", "png");
  std::vector<std::string> printed;
  CalibrationHooks hooks;
  hooks.print = [&](const std::string& l) { printed.push_back(l); };
  // choice decides which board is searched for; the 9, 6 and 33 in the arguments do not describe
  // this 7x5 board.
  CalibrationOutcome out =
      RunTrustedCalibration({"cvpos", "./Cal_Images", "png", "9", "6", "33"}, hooks, choice);
  ASSERT_TRUE(out.written) << (out.message ? *out.message : "");
  EXPECT_EQ(out.nPatternFound, 30);
  int partial = 0;
  for (const auto& corners : out.imagePoints) partial += corners.size() < 24 ? 1 : 0;
  EXPECT_GE(partial, 8);
  const cv::Mat& K = out.calibration.mtx;
  // Half a percent of 900 allows 4.5 px; the centre is held to one pixel.
  EXPECT_NEAR(K.at<double>(0, 0), cam.fx, 0.005 * cam.fx);
  EXPECT_NEAR(K.at<double>(1, 1), cam.fy, 0.005 * cam.fy);
  EXPECT_NEAR(K.at<double>(0, 2), cam.cx, 1.0);
  EXPECT_NEAR(K.at<double>(1, 2), cam.cy, 1.0);
  EXPECT_EQ(out.statusText.value_or(""), "Error Status:\n OK ");
  ASSERT_TRUE(out.trust.mapped) << out.trust.problem;
  EXPECT_EQ(out.trust.picturePath, kUncertaintyPicture);
  EXPECT_FALSE(cv::imread(kUncertaintyPicture).empty());
  std::string text = testing::WorkDir::ReadText(kUncertaintyText);
  EXPECT_EQ(text.rfind("# Projection uncertainty (pixels)\nworst ", 0), 0u) << text;
  EXPECT_GE(out.trust.worst, out.trust.centre);
  EXPECT_GT(out.trust.centre, 0);
}

TEST(Charuco, ARunOnBoardsOfAnotherDictionarySaysWhy) {
  testing::WorkDir dir;
  const SceneCamera cam = WideCamera();
  CharucoSettings printed;
  printed.dictionary = "5x5_100";
  std::vector<cv::Mat> pictures;
  for (const testing::CharucoPose& pose : testing::CharucoPoses(cam, printed, 9))
    pictures.push_back(testing::RenderCharuco(cam, printed, pose.rollTiltTurn, pose.centre));
  testing::WritePictures(pictures, "Cal_Images", "view", "png");
  std::vector<std::string> printedLines;
  CalibrationHooks hooks;
  hooks.print = [&](const std::string& l) { printedLines.push_back(l); };
  // Keeps the default dictionary 4x4_100, while the pictures show 5x5_100, so all 9 count as
  // having no marker of the board.
  BoardChoice choice;
  choice.kind = BoardKind::Charuco;
  CalibrationOutcome out =
      RunTrustedCalibration({"cvpos", "./Cal_Images", "png", "9", "6", "33"}, hooks, choice);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.message.value_or(""), kNeedMorePictures);
  ASSERT_FALSE(printedLines.empty());
  EXPECT_EQ(printedLines.back(),
            "Calibration: 0 pictures show the ChArUco board with fewer than 6 corners, 9 show no "
            "marker of a 7x5 4x4_100 board (another board, layout or dictionary?)");
  EXPECT_FALSE(std::filesystem::exists(kCameraMatrixFile));
}

TEST(Charuco, TheDemoBoardCalibratesTheDemoCamera) {
  testing::WorkDir dir;
  // "--camera demo:board=charuco": the board at rest, one picture per pose.
  DemoSource demo(ParseDemoOptions("board=charuco"), [] { return 0.0; });
  const cv::Matx33d K = demo.scene().cameraMatrix();
  DemoCharuco scene(demo.options().size, K);
  std::vector<cv::Mat> pictures;
  int partial = 0;
  for (int i = 0; i < 30; ++i) {
    // A new Mat for each pose: push_back copies only the header, so with a shared one render could
    // overwrite the earlier pictures.
    cv::Mat frame;
    scene.render(DemoCharuco::restTime(i), frame);
    pictures.push_back(frame);
    for (const cv::Point2d& c : scene.corners(DemoCharuco::restTime(i))) {
      if (!cv::Rect(0, 0, frame.cols, frame.rows).contains(cv::Point(c))) {
        ++partial;
        // One corner outside is enough; leaving the loop counts the picture once.
        break;
      }
    }
  }
  EXPECT_GE(partial, 8);
  // The source shows the same board.
  cv::Mat first;
  // The clock given to demo stands at 0, so its frame must equal the render for time 0.0 in every
  // pixel.
  ASSERT_TRUE(demo.read(first));
  cv::Mat expected;
  scene.render(0.0, expected);
  EXPECT_EQ(cv::norm(first, expected, cv::NORM_INF), 0.0);

  testing::WritePictures(pictures, "Cal_Images", "demo", "png");
  BoardChoice choice;
  choice.kind = BoardKind::Charuco;
  CalibrationOutcome out =
      RunTrustedCalibration({"cvpos", "./Cal_Images", "png", "9", "6", "33"}, {}, choice);
  ASSERT_TRUE(out.written) << (out.message ? *out.message : "");
  EXPECT_EQ(out.nPatternFound, 30);
  const cv::Mat& fitted = out.calibration.mtx;
  EXPECT_NEAR(fitted.at<double>(0, 0), K(0, 0), 0.005 * K(0, 0));
  EXPECT_NEAR(fitted.at<double>(1, 1), K(1, 1), 0.005 * K(1, 1));
  EXPECT_NEAR(fitted.at<double>(0, 2), K(0, 2), 1.0);
  EXPECT_NEAR(fitted.at<double>(1, 2), K(1, 2), 1.0);
}

}  // namespace
}  // namespace cvpos
