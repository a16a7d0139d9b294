/*
 * Checks reprojection errors and the undistorted preview against values that can be worked out
 * independently. The error tests mostly start from views whose corners reproject exactly, then
 * shift or remove some, so the expected figures follow by hand; one test compares with the RMS of
 * a real OpenCV calibration instead. The preview tests send a picture through Apply and look for
 * its features where the preview's own new camera matrix puts them. Inputs that do not fit
 * together must throw std::invalid_argument.
 */
#include "calibration/view_errors.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "chessboard_scene.h"

namespace cvpos {
namespace {

using testing::ChessboardViews;
using testing::SceneCamera;

// A calibration with known poses and the corners it projects exactly.
struct SyntheticViews {
  // The lists run in parallel: entry i here, in imgpoints and in the calibration's rvecs and tvecs
  // belongs to view i.
  std::vector<std::vector<cv::Point3f>> objpoints;
  std::vector<std::vector<cv::Point2f>> imgpoints;
  CameraCalibration cal;
};

SyntheticViews MakeViews(int count) {
  SyntheticViews s;
  s.cal.mtx = (cv::Mat_<double>(3, 3) << 620, 0, 331, 0, 610, 236, 0, 0, 1);
  s.cal.dist = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0.001, -0.001, 0);
  for (int i = 0; i < count; ++i) {
    s.objpoints.push_back(MakeObjectPoints(9, 6));
    // rvec and tvec are new matrices in each round. A cv::Mat copy shares its data, so reusing one
    // matrix would give all the stored views the same pose.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.1 * i, -0.2 + 0.1 * i, 0.05);
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << -2.5 + 0.3 * i, -4, 20 + i);
    std::vector<cv::Point2f> projected;
    // Projected with the very model stored in cal, so the remaining error is only float rounding,
    // far below the 1e-4 the tests allow.
    cv::projectPoints(s.objpoints.back(), rvec, tvec, s.cal.mtx, s.cal.dist, projected);
    s.imgpoints.push_back(projected);
    s.cal.rvecs.push_back(rvec);
    s.cal.tvecs.push_back(tvec);
  }
  return s;
}

TEST(ViewErrorsTest, PerViewRmsOverallAndTheWorstViews) {
  SyntheticViews s = MakeViews(5);
  // The shift (3, 4) has length 5, so the RMS of the view is 5 too.
  for (cv::Point2f& p : s.imgpoints[2]) p += cv::Point2f(3, 4);    // off by 5 pixels
  for (cv::Point2f& p : s.imgpoints[4]) p += cv::Point2f(0, 0.5);  // off by half a pixel
  bool flip = false;
  for (cv::Point2f& p : s.imgpoints[0]) {
    // flip turns true first, so the corners move by +1, -1, +1 and so on, 27 each way. A signed
    // mean would hide this; the RMS is 1.
    p.x += (flip = !flip) ? 1.0f : -1.0f;  // off by one pixel, alternating: the mean is zero
  }
  ViewErrors e = ComputeViewErrors(s.objpoints, s.imgpoints, s.cal);
  ASSERT_EQ(e.rms.size(), 5u);
  EXPECT_NEAR(e.rms[0], 1.0, 1e-4);
  EXPECT_NEAR(e.rms[1], 0.0, 1e-4);
  EXPECT_NEAR(e.rms[2], 5.0, 1e-4);
  EXPECT_NEAR(e.rms[3], 0.0, 1e-4);
  EXPECT_NEAR(e.rms[4], 0.5, 1e-4);
  // Every view has 54 corners: the overall RMS weighs them alike.
  EXPECT_NEAR(e.overall, std::sqrt((1.0 + 25.0 + 0.25) / 5), 1e-4);
  // View indices, largest error first: 5, 1 and 0.5. The default length is three, so the exact
  // views 1 and 3 are left out.
  EXPECT_EQ(e.worst, (std::vector<int>{2, 0, 4}));
}

// calibrateCamera returns the root of the summed squared point distances over the number of
// points, the same definition as the overall figure.
TEST(ViewErrorsTest, OverallAgreesWithWhatCalibrateCameraReports) {
  SceneCamera cam;
  std::vector<cv::Mat> pictures = ChessboardViews(cam, 10);
  std::vector<std::vector<cv::Point3f>> objpoints;
  std::vector<std::vector<cv::Point2f>> imgpoints;
  for (const cv::Mat& picture : pictures) {
    cv::Mat gray;
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    // The pattern size is corners per row and per column. The 6 x 9 order found here has to match
    // the order of MakeObjectPoints(9, 6), since points are paired by index.
    ASSERT_TRUE(cv::findChessboardCorners(gray, cv::Size(6, 9), corners));
    cv::cornerSubPix(gray, corners, {11, 11}, {-1, -1}, RefinementCriteria());
    imgpoints.push_back(corners);
    objpoints.push_back(MakeObjectPoints(9, 6));
  }
  CameraCalibration cal;
  double rms =
      cv::calibrateCamera(objpoints, imgpoints, cam.size, cal.mtx, cal.dist, cal.rvecs, cal.tvecs);
  ViewErrors e = ComputeViewErrors(objpoints, imgpoints, cal);
  EXPECT_GT(rms, 0.0);
  EXPECT_NEAR(e.overall, rms, 1e-6 + 1e-4 * rms);
  double worst = *std::max_element(e.rms.begin(), e.rms.end());
  // Exact comparison is fine, as both sides are elements of the same vector.
  EXPECT_EQ(e.rms[e.worst.front()], worst);
}

TEST(ViewErrorsTest, RefusesViewsThatDoNotMatchUp) {
  SyntheticViews s = MakeViews(3);
  // Copying the struct copies its vectors, so removing an entry leaves s intact for the next case.
  SyntheticViews fewerPoses = s;
  fewerPoses.cal.tvecs.pop_back();
  // Three views, but only two translations.
  EXPECT_THROW(ComputeViewErrors(s.objpoints, s.imgpoints, fewerPoses.cal), std::invalid_argument);
  SyntheticViews shortView = s;
  shortView.imgpoints[1].pop_back();
  // The view count is right, but view 1 has 53 image points for 54 object points.
  EXPECT_THROW(ComputeViewErrors(shortView.objpoints, shortView.imgpoints, s.cal),
               std::invalid_argument);
}

struct WorstCase {
  std::vector<double> rms;
  int count;
  std::vector<int> expected;
};

class WorstViewsTest : public ::testing::TestWithParam<WorstCase> {};

TEST_P(WorstViewsTest, LargestFirst) {
  EXPECT_EQ(WorstViews(GetParam().rms, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorstViewsTest,
    ::testing::Values(WorstCase{{0.1, 0.4, 0.2, 0.3}, 3, {1, 3, 2}},
                      WorstCase{{0.1, 0.4}, 3, {1, 0}},               // fewer views than asked
                      WorstCase{{0.2, 0.5, 0.2, 0.2}, 3, {1, 0, 2}},  // ties in view order
                      WorstCase{{}, 3, {}}, WorstCase{{0.3, 0.1}, 0, {}}));

// ---------------------------------------------------------------------------------------------
// Undistorted preview

// Centre of the bright pixels of a grey picture.
cv::Point2d BrightCentre(const cv::Mat& picture) {
  cv::Mat gray;
  cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  // The comparison yields a mask of 0 and 255. The binary flag counts each nonzero pixel as 1, so
  // m00 is the number of bright pixels and the quotients below are their mean position. The
  // picture needs at least one bright pixel, because m00 is the divisor.
  cv::Moments m = cv::moments(gray > 128, true);
  return {m.m10 / m.m00, m.m01 / m.m00};
}

class UndistortPreviewAlphaTest : public ::testing::TestWithParam<double> {};

TEST_P(UndistortPreviewAlphaTest, StraightensWhatTheLensBent) {
  const double alpha = GetParam();
  cv::Mat K = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Mat dist = (cv::Mat_<double>(1, 5) << -0.3, 0.08, 0, 0, 0);
  UndistortPreview preview(K, dist, alpha);
  // Points towards the corners, where barrel distortion moves them most.
  for (cv::Point3f p : {cv::Point3f(-0.45f, -0.35f, 1), cv::Point3f(0.5f, 0.3f, 1),
                        cv::Point3f(-0.4f, 0.3f, 1), cv::Point3f(0, 0, 1)}) {
    std::vector<cv::Point3f> object = {p};
    std::vector<cv::Point2f> bent;
    // The point (-0.45, -0.35) has r² = 0.325, so the distortion scales it by 1 - 0.3 * 0.325 +
    // 0.08 * 0.1056 = 0.911. It lands near (115, 80.6) instead of (95, 65), far more than the one
    // pixel allowed below.
    cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, dist, bent);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    // Drawn to a sixteenth of a pixel, so rounding does not move the spot.
    cv::circle(frame, cv::Point(cvRound(bent[0].x * 16), cvRound(bent[0].y * 16)), 3 * 16,
               cv::Scalar::all(255), cv::FILLED, cv::LINE_AA, 4);

    cv::Mat out = preview.Apply(frame);
    ASSERT_EQ(out.size(), frame.size());
    ASSERT_EQ(out.type(), frame.type());
    std::vector<cv::Point2f> straight;
    // The empty matrix means no distortion: this is where a pure pinhole camera with the preview's
    // new matrix sees the point.
    cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), preview.NewCameraMatrix(),
                      cv::Mat(), straight);
    cv::Point2d seen = BrightCentre(out);
    EXPECT_NEAR(seen.x, straight[0].x, 1.0) << p << " alpha " << alpha;
    EXPECT_NEAR(seen.y, straight[0].y, 1.0) << p << " alpha " << alpha;
  }
}

// The two ends of OpenCV's scale: 0 zooms in until only valid pixels remain, 1 keeps every source
// pixel in view.
INSTANTIATE_TEST_SUITE_P(Alphas, UndistortPreviewAlphaTest, ::testing::Values(0.0, 1.0));

TEST(UndistortPreviewTest, FollowsThePictureSize) {
  cv::Mat K = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
  UndistortPreview preview(K, cv::Mat::zeros(1, 5, CV_64F));
  EXPECT_TRUE(preview.Apply(cv::Mat()).empty());
  EXPECT_EQ(preview.Apply(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(9))).size(),
            cv::Size(640, 480));
  // The same object has just handled a 640 x 480 picture, so nothing it keeps from that one may
  // fix the size of this result.
  cv::Mat smaller = preview.Apply(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(9)));
  EXPECT_EQ(smaller.size(), cv::Size(320, 240));
}

TEST(UndistortPreviewTest, NoDistortionLeavesThePictureAsItIs) {
  SceneCamera cam;
  cv::Mat frame = testing::RenderChessboard(cam, 9, 6, {10, 20, -15}, {0, 0, 25});
  UndistortPreview preview(cv::Mat(cam.K()), cv::Mat::zeros(1, 5, CV_64F), 0.0);
  cv::Mat out = preview.Apply(frame);
  auto corners = [](const cv::Mat& picture) {
    cv::Mat gray;
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> found;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the corners.
    EXPECT_TRUE(cv::findChessboardCorners(gray, cv::Size(6, 9), found));
    if (!found.empty()) cv::cornerSubPix(gray, found, {5, 5}, {-1, -1}, RefinementCriteria());
    return found;
  };
  std::vector<cv::Point2f> before = corners(frame), after = corners(out);
  ASSERT_EQ(before.size(), after.size());
  // getOptimalNewCameraMatrix rescales by a hair even without distortion (up to a pixel at
  // the edges here): the corners move exactly as the new camera matrix says, no more.
  cv::Matx33d toNew = cv::Matx33d(preview.NewCameraMatrix()) * cam.K().inv();
  double worst = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    cv::Vec3d p = toNew * cv::Vec3d(before[i].x, before[i].y, 1);
    worst =
        std::max(worst, cv::norm(cv::Point2d(p[0] / p[2], p[1] / p[2]) - cv::Point2d(after[i])));
  }
  // Leaves room for interpolation and for the corner search on two separate pictures.
  EXPECT_LT(worst, 0.2);
}

TEST(UndistortPreviewTest, RefusesWhatIsNoCalibration) {
  cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
  EXPECT_THROW(UndistortPreview(cv::Mat::eye(2, 3, CV_64F), cv::Mat::zeros(1, 5, CV_64F)),
               std::invalid_argument);
  EXPECT_THROW(UndistortPreview(K, cv::Mat::zeros(1, 3, CV_64F)), std::invalid_argument);
  // Five coefficients are accepted as a column as well as a row.
  EXPECT_NO_THROW(UndistortPreview(K, cv::Mat::zeros(5, 1, CV_64F)));
}

}  // namespace
}  // namespace cvpos
