// The demo scene against its own truth: the marker and the chessboard are found where the
// truth puts them, a calibration over its frames recovers its intrinsics, the object is drawn
// in its box and can be tracked, and the options, fault windows and truth lines work.

#include "sources/source_factory.h"
#include "demo/demo_scene.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "util/numbers.h"
#include "pose/pose.h"

namespace cvpos {
namespace {


// cornerSubPix accepts only a single-channel picture, so the tests detect and refine on this one
// grey copy.
cv::Mat Grey(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return g;
}

// The huge start values make the first point set all four limits. An empty list would come out
// with a negative size of -2e18, so callers must pass at least one point. Width and height are
// plain differences of coordinates, not pixel counts.
cv::Rect2d Bounds(const std::vector<cv::Point2d>& points) {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (const cv::Point2d& p : points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Marker mode's computation on a detected pose, from the pose maths it uses.
struct Measured {
  cv::Vec3d position;
  double roll, pitch, yaw;
};
// The attitude is optional and its three entries are taken in the order roll, pitch, yaw. A
// missing one throws, which fails the running test with a message instead of reading an empty
// optional.
Measured MarkerMode(const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
  CameraPose pose = CameraPoseFromMarker(rvec, tvec);
  if (!pose.attitude) throw std::runtime_error("the detected pose has no rotation matrix");
  return {pose.position, (*pose.attitude)[0], (*pose.attitude)[1], (*pose.attitude)[2]};
}

// One scene is built at first use and shared by the tests; it is const, so no test can change it
// for the next. Several callers count on the default size being 640x480, for example the
// calibration, which passes that size to OpenCV.
const DemoScene& MovingScene() {
  static const DemoScene scene;
  return scene;
}

// Times spread over the sway periods (17, 23, 29 and 13 s), plus the extremes of one tilt.
const double kTimes[] = {0.0, 2.3, 4.25, 6.9, 9.6, 12.8, 15.1, 17.75, 21.4, 26.0, 33.3, 48.7};

TEST(DemoScene, MarkerPoseAgreesWithTheTruth) {
  auto dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  auto params = cv::aruco::DetectorParameters::create();
  std::vector<DemoScene> scenes;
  scenes.emplace_back(cv::Size(640, 480), false);  // the still camera
  double sumError = 0;
  int n = 0;
  // A failing ASSERT returns from this lambda only, so that time adds nothing to sumError or n and
  // the remaining times are still checked. If detection failed at every time, the mean would be
  // 0/0, a NaN, and the final comparison would fail too.
  auto check = [&](const DemoScene& scene, double t) {
    cv::Mat frame;
    DemoTruth truth;
    scene.render(t, frame, &truth);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(Grey(frame), dict, corners, ids, params);
    // Comparing the whole list demands exactly one marker: a false detection on the board or the
    // object fails here as well as a miss. It also guards the uses of corners[0], rvecs[0] and
    // tvecs[0] below.
    ASSERT_EQ(ids, std::vector<int>{DemoScene::kMarkerId}) << "t=" << t;
    // The marker stays well above 150 pixels a side.
    std::vector<cv::Point2d> truthCorners = scene.project(scene.markerCorners(), truth);
    // The modulo closes the square, so side 3 runs from corner 3 back to corner 0. Detected and
    // true corners are compared index by index, so a marker read a quarter turn round would fail
    // even with its outline in the right place.
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(cv::norm(truthCorners[i] - truthCorners[(i + 1) % 4]), 170) << "t=" << t;
      EXPECT_LT(cv::norm(cv::Point2d(corners[0][i]) - truthCorners[i]), 1.5) << "t=" << t;
    }
    std::vector<cv::Vec3d> rvecs, tvecs;
    // The side length passed here sets the unit of tvecs, so the measured position can be compared
    // with the truth without scaling. The empty matrix means no lens distortion.
    cv::aruco::estimatePoseSingleMarkers(corners, DemoScene::kMarkerSize,
                                         cv::Mat(scene.cameraMatrix()), cv::Mat(), rvecs, tvecs);
    Measured m = MarkerMode(rvecs[0], tvecs[0]);
    double distance = cv::norm(truth.position);
    // The error is relative to the camera's distance from the marker origin: at a distance of 20
    // units, the limit of 0.02 allows 0.4 units.
    double error = cv::norm(m.position - truth.position) / distance;
    // The default detector places corners to about half a pixel; that is what limits these.
    EXPECT_LT(error, 0.02) << "t=" << t;
    // These are plain differences with no wrap at a half turn: 179.8 against -179.8 would count as
    // 359.6 apart. The check therefore needs angles that stay clear of that jump.
    EXPECT_NEAR(m.roll, truth.roll, 1.0) << "t=" << t;
    EXPECT_NEAR(m.pitch, truth.pitch, 1.0) << "t=" << t;
    EXPECT_NEAR(m.yaw, truth.yaw, 1.0) << "t=" << t;
    sumError += error;
    ++n;
  };
  check(scenes[0], 3.0);
  for (double t : kTimes) check(MovingScene(), t);
  // With 13 poses, one still and twelve moving, the mean must stay under half the limit for a
  // single pose. One poor frame can pass, a steady bias cannot.
  EXPECT_LT(sumError / n, 0.01);
}

TEST(DemoScene, TruthAnglesFollowTheCameraAttitude) {
  // The still camera looks down at the marker nearly squarely: small angles, z the largest
  // coordinate, and the camera above the marker's right-hand part of the sheet.
  DemoScene still(cv::Size(640, 480), false);
  DemoTruth a = still.truthAt(0), b = still.truthAt(100);
  // Exact equality is meant: without motion the time must not enter the pose at all, not even as
  // rounding.
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_GT(a.position[2], 15.0);
  EXPECT_LT(std::abs(a.roll) + std::abs(a.pitch) + std::abs(a.yaw), 30.0);
  // The marker centre seen from the camera: t = -R p.
  cv::Vec3d t = -(a.rotation * a.position);
  // The camera's own centre must map to zero, R * position + translation = 0. This ties the three
  // truth fields to each other, so changing the convention of one alone fails here.
  EXPECT_LT(cv::norm(t - a.translation), 1e-9);
  // The moving camera sways: its angles span several degrees over a period.
  double lo = 1e9, hi = -1e9;
  // Thirty seconds cover even the longest sway period, 29 s, so the extremes are seen whichever
  // period drives the roll.
  for (double s = 0; s < 30; s += 0.5) {
    double roll = MovingScene().truthAt(s).roll;
    lo = std::min(lo, roll);
    hi = std::max(hi, roll);
  }
  EXPECT_GT(hi - lo, 10.0);
}

TEST(DemoScene, ChessboardCornersMatchTheTruth) {
  for (double t : kTimes) {
    cv::Mat frame;
    DemoTruth truth;
    MovingScene().render(t, frame, &truth);
    cv::Mat grey = Grey(frame);
    std::vector<cv::Point2f> corners;
    // The size counts inner corners, columns first. Failure must end the test here, because the
    // refinement below needs a full set of starting corners.
    ASSERT_TRUE(cv::findChessboardCorners(
        grey, cv::Size(DemoScene::kBoardColumns, DemoScene::kBoardRows), corners))
        << "t=" << t;
    // The half-size of 11 gives a search window of 23x23 pixels around each corner, and (-1, -1)
    // leaves no dead zone in its middle. Refinement stops after 33 rounds or once a corner moves
    // by less than 0.001 pixel.
    cv::cornerSubPix(
        grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 33, 0.001));
    std::vector<cv::Point2d> expected = MovingScene().project(MovingScene().boardCorners(), truth);
    ASSERT_EQ(corners.size(), expected.size());
    // The detector may start at either end of the board; every corner must sit on its truth.
    for (const cv::Point2f& c : corners) {
      double nearest = 1e9;
      for (const cv::Point2d& e : expected)
        nearest = std::min(nearest, cv::norm(cv::Point2d(c) - e));
      EXPECT_LT(nearest, 0.25) << "t=" << t;
    }
  }
}

TEST(DemoScene, CalibrationOverItsFramesRecoversTheIntrinsics) {
  // As the calibration run does it: 25 pictures over 30 s, unit squares, default flags.
  const cv::Size pattern(DemoScene::kBoardColumns, DemoScene::kBoardRows);
  std::vector<cv::Point3f> objp;
  // Points run row by row, the order in which the detector lists corners. In a pattern 6 wide, k =
  // 8 gives column 8 % 6 = 2 and row 8 / 6 = 1. If the detector starts at the other end, the board
  // is merely turned by half, which changes the pose found for it but not the intrinsics. The unit
  // square likewise scales only the translations.
  for (int k = 0; k < pattern.area(); ++k)
    objp.emplace_back(static_cast<float>(k % pattern.width), static_cast<float>(k / pattern.width),
                      0.0f);
  std::vector<std::vector<cv::Point3f>> objpoints;
  std::vector<std::vector<cv::Point2f>> imgpoints;
  for (int i = 0; i < 25; ++i) {
    cv::Mat frame;
    // The last picture is taken at 0.5 + 1.2 * 24 = 29.3 s. The camera has to move between them:
    // views of a flat board at differing tilts are what separates focal length from distance.
    MovingScene().render(0.5 + 1.2 * i, frame);
    cv::Mat grey = Grey(frame);
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(cv::findChessboardCorners(grey, pattern, corners)) << "picture " << i;
    cv::cornerSubPix(
        grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 33, 0.001));
    // calibrateCamera wants one list of object points per picture, of the same length as its image
    // points, so the same board is stored each time.
    objpoints.push_back(objp);
    imgpoints.push_back(corners);
  }
  cv::Mat mtx, dist;
  std::vector<cv::Mat> rvecs, tvecs;
  cv::calibrateCamera(objpoints, imgpoints, cv::Size(640, 480), mtx, dist, rvecs, tvecs);
  double meanError = 0;
  for (size_t i = 0; i < objpoints.size(); ++i) {
    std::vector<cv::Point2f> projected;
    cv::projectPoints(objpoints[i], rvecs[i], tvecs[i], mtx, dist, projected);
    // This is the root of the summed squares divided by the number of corners, which is smaller
    // than the typical distance. If all 54 corners of a 6 by 9 board were 0.3 pixel off, it would
    // give 0.3 * sqrt(54) / 54, about 0.04. Read the limit of 0.1 below in that measure.
    meanError += cv::norm(imgpoints[i], projected, cv::NORM_L2) / projected.size();
  }
  meanError /= objpoints.size();
  EXPECT_LT(meanError, 0.1);
  const cv::Matx33d& k = MovingScene().cameraMatrix();
  // Each tolerance is one percent of the expected value itself. calibrateCamera returns the matrix
  // as doubles, which at<double> relies on.
  EXPECT_NEAR(mtx.at<double>(0, 0), k(0, 0), 0.01 * k(0, 0));
  EXPECT_NEAR(mtx.at<double>(1, 1), k(1, 1), 0.01 * k(1, 1));
  EXPECT_NEAR(mtx.at<double>(0, 2), k(0, 2), 0.01 * k(0, 2));
  EXPECT_NEAR(mtx.at<double>(1, 2), k(1, 2), 0.01 * k(1, 2));
}

TEST(DemoScene, EverythingStaysInViewAndApart) {
  // Over five minutes, moving and still: marker and board with their white borders inside the
  // picture, the object inside it and never on them.
  const DemoScene still(cv::Size(640, 480), false);
  const cv::Rect2d picture(0, 0, 640, 480);
  for (const DemoScene* scene : {&MovingScene(), &still}) {
    for (double t = 0; t < 300; t += 0.1) {
      // Only the truth is computed, nothing is rendered, which keeps some 3000 time steps per
      // scene affordable.
      DemoTruth truth = scene->truthAt(t);
      // The upright box around a tilted outline is at least as large as the outline, so the checks
      // on it are stricter than checks on the true shape.
      cv::Rect2d marker = Bounds(scene->project(scene->markerOutline(), truth));
      cv::Rect2d board = Bounds(scene->project(scene->boardOutline(), truth));
      cv::Rect2d object(truth.object);
      // Intersecting with the picture leaves a box unchanged only if it lies wholly inside.
      ASSERT_EQ(marker & picture, marker) << "t=" << t;
      ASSERT_EQ(board & picture, board) << "t=" << t;
      ASSERT_EQ(object & picture, object) << "t=" << t;
      ASSERT_TRUE((object & marker).empty()) << "t=" << t;
      ASSERT_TRUE((object & board).empty()) << "t=" << t;
    }
  }
}

TEST(DemoScene, ObjectIsDrawnInItsBoxAndWaitsForItsStart) {
  DemoScene scene(cv::Size(640, 480), true, 5.0);
  DemoTruth start = scene.truthAt(0);
  EXPECT_EQ(start.object.size(), cv::Size(64, 64));
  // Just before the start time of 5 s the object must still be exactly where it was at time 0.
  EXPECT_EQ(scene.truthAt(4.99).object, start.object);
  EXPECT_NE(scene.truthAt(8.0).object, start.object);
  for (double t : {0.0, 4.0, 7.5, 13.0}) {
    cv::Mat frame;
    DemoTruth truth;
    scene.render(t, frame, &truth);
    cv::Mat diff;
    cv::absdiff(frame(truth.object), scene.objectPatch(), diff);
    // countNonZero takes one channel only, so reshape views the 64x64 colour difference as 64 * 64
    // * 3 = 12288 single values. All must be zero: the patch is copied unblended, at whole pixels.
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "t=" << t;
    // One pixel further on, the scene shows: the patch is not also drawn beside its box.
    cv::Rect shifted = truth.object + cv::Point(2, 0);
    cv::absdiff(frame(shifted), scene.objectPatch(), diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1)), 1000) << "t=" << t;
  }
  // It leaves its start from rest and never moves faster than 15 pixels a second (plus the
  // rounding to whole pixels), slow enough for MOSSE ticking late.
  for (double t = 5.0; t < 60; t += 0.1) {
    cv::Point step = scene.truthAt(t + 0.1).object.tl() - scene.truthAt(t).object.tl();
    // In 0.1 s the limit of 15 pixels a second allows 1.5 pixels. Rounding can add up to one pixel
    // on each axis, hence sqrt(2) along the diagonal.
    EXPECT_LT(cv::norm(step), 1.5 + std::sqrt(2.0)) << "t=" << t;
  }
  // Shows the start from rest: at full speed 0.3 s would already cover 4.5 pixels, yet the rounded
  // box has not moved.
  EXPECT_EQ(scene.truthAt(5.3).object, start.object);
}

TEST(DemoScene, NoPixelLooksLikeADrawingColour) {
  // Tests of the program find its overlays by colour: pure red, lime, blue, aqua and yellow
  // (BGR below) must not occur in the scene, within 60 in every channel.
  const cv::Scalar drawing[] = {
      {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 0}, {0, 255, 255}};
  for (double t : {0.0, 5.5, 11.0}) {
    cv::Mat frame;
    MovingScene().render(t, frame);
    for (const cv::Scalar& c : drawing) {
      cv::Mat near;
      // Both bounds are inclusive, so 59 catches differences below 60. For pure red that means
      // blue and green from 0 to 59 and red from 196 to 255, and a pixel counts only if all three
      // channels match.
      cv::inRange(frame, c - cv::Scalar::all(59), c + cv::Scalar::all(59), near);
      EXPECT_EQ(cv::countNonZero(near), 0) << "t=" << t << " colour " << c;
    }
  }
}

TEST(DemoScene, TrackersFollowTheObject) {
  // Ten updates a second, and (for the quick kinds) the slower pace of ticks that come late on
  // a busy machine; the stretch from 5 s to 9 s holds the path's fastest parts.
  using Make = cv::Ptr<cv::legacy::Tracker> (*)();
  // Lambdas without captures convert to the plain function pointer Make. Returning the base class
  // pointer lets the three kinds share one table.
  Make medianflow = [] {
    return cv::Ptr<cv::legacy::Tracker>(cv::legacy::TrackerMedianFlow::create());
  };
  Make csrt = [] { return cv::Ptr<cv::legacy::Tracker>(cv::legacy::TrackerCSRT::create()); };
  Make mosse = [] { return cv::Ptr<cv::legacy::Tracker>(cv::legacy::TrackerMOSSE::create()); };
  struct {
    const char* name;
    Make make;
    double interval, until;
  } cases[] = {
      {"MEDIANFLOW", medianflow, 0.1, 9.0}, {"CSRT", csrt, 0.1, 9.0},
      {"MOSSE", mosse, 0.1, 9.0},           {"MEDIANFLOW", medianflow, 0.4, 25.0},
      {"MOSSE", mosse, 0.4, 25.0},
  };
  const DemoScene& scene = MovingScene();
  for (const auto& c : cases) {
    // Each case gets a fresh tracker, so nothing learned at one pace carries over to the next.
    cv::Ptr<cv::legacy::Tracker> tracker = c.make();
    cv::Mat frame;
    DemoTruth truth;
    scene.render(5.0, frame, &truth);
    ASSERT_TRUE(tracker->init(frame, cv::Rect2d(truth.object))) << c.name;
    // Time is computed from the counter rather than summed up, so rounding does not build up. Up
    // to 9 s at 0.1 s this makes 40 updates, up to 25 s at 0.4 s it makes 50.
    for (int i = 1; 5.0 + c.interval * i <= c.until; ++i) {
      scene.render(5.0 + c.interval * i, frame, &truth);
      cv::Rect2d box;
      ASSERT_TRUE(tracker->update(frame, box))
          << c.name << " every " << c.interval << " s, t=" << truth.time;
      cv::Point2d centre = (box.tl() + box.br()) * 0.5;
      cv::Point2d want = (cv::Point2d(truth.object.tl()) + cv::Point2d(truth.object.br())) * 0.5;
      // Five pixels is less than a tenth of the 64 pixel box. Checking after each update reports
      // the first moment a tracker drifts, not just where it ends.
      ASSERT_LT(cv::norm(centre - want), 5.0)
          << c.name << " every " << c.interval << " s, t=" << truth.time;
    }
  }
}

TEST(DemoScene, OtherSizesScaleThePicture) {
  DemoScene scene(cv::Size(1280, 720));
  const cv::Matx33d& k = scene.cameraMatrix();
  // Width and height scale separately: 1280 is twice 640 and 720 is 1.5 times 480. So 840 / 2 and
  // 630 / 1.5 are both 420, and the 64x64 object becomes 128x96 below.
  EXPECT_DOUBLE_EQ(k(0, 0), 840.0);
  EXPECT_DOUBLE_EQ(k(1, 1), 630.0);
  EXPECT_DOUBLE_EQ(k(0, 2), 648.0);
  EXPECT_DOUBLE_EQ(k(1, 2), 354.0);
  cv::Mat frame;
  DemoTruth truth;
  scene.render(7.0, frame, &truth);
  EXPECT_EQ(frame.size(), cv::Size(1280, 720));
  EXPECT_EQ(frame.type(), CV_8UC3);
  EXPECT_EQ(truth.object.size(), cv::Size(128, 96));
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(Grey(frame), cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100),
                           corners, ids);
  EXPECT_EQ(ids, std::vector<int>{DemoScene::kMarkerId});
  std::vector<cv::Point2f> board;
  EXPECT_TRUE(cv::findChessboardCorners(Grey(frame), cv::Size(6, 9), board));
}

TEST(DemoScene, RenderingIsRepeatable) {
  cv::Mat a, b, c;
  MovingScene().render(12.34, a);
  MovingScene().render(12.34, b);
  MovingScene().render(12.44, c);
  // NORM_INF is the largest difference in any channel, so zero means identical pictures. The third
  // picture, 0.1 s later, shows that the time really has an effect.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);
}

TEST(DemoOptions, ParseWhatTheyName) {
  DemoOptions d = ParseDemoOptions("");
  EXPECT_EQ(d.size, cv::Size(640, 480));
  EXPECT_TRUE(d.moving);
  EXPECT_EQ(d.objectStart, 0.0);
  EXPECT_TRUE(d.failWindows.empty());
  EXPECT_TRUE(d.truthPath.empty());
  EXPECT_EQ(d.fps, 0.0);

  // The text also covers the looser forms: a space after a comma, several windows in one entry, a
  // repeated fail that adds to the list, an exponent, and a trailing comma.
  DemoOptions o = ParseDemoOptions(
      "size=800x600, camera=still,object_start=2.5,fail=5-8;20-22.5,fail=30-31,"
      "truth=/tmp/x.jsonl,fps=25,start=1e1,");
  EXPECT_EQ(o.size, cv::Size(800, 600));
  EXPECT_FALSE(o.moving);
  EXPECT_EQ(o.objectStart, 2.5);
  std::vector<std::pair<double, double>> windows{{5, 8}, {20, 22.5}, {30, 31}};
  // The windows must keep the order in which they were written, across both fail entries.
  EXPECT_EQ(o.failWindows, windows);
  EXPECT_EQ(o.truthPath, "/tmp/x.jsonl");
  EXPECT_EQ(o.fps, 25.0);
  EXPECT_EQ(o.startTime, 10.0);
  EXPECT_TRUE(ParseDemoOptions("camera=moving").moving);
}

TEST(DemoOptions, BadOnesAreRefusedByName) {
  struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"colour=red", "colour=red"},
      {"size=640", "size=640"},
      {"size=0x480", "size=0x480"},
      {"size=640x480x3", "size=640x480x3"},
      {"size=99999x480", "size=99999x480"},
      {"camera=shaky", "camera=shaky"},
      {"object_start=-1", "object_start=-1"},
      {"object_start=nan", "object_start=nan"},
      {"fail=8-5", "fail=8-5"},
      {"fail=5", "fail=5"},
      {"fail=5-8;", "fail=5-8;"},
      {"fail=a-b", "fail=a-b"},
      {"fps=0", "fps=0"},
      {"fps=inf", "fps=inf"},
      {"truth=", "truth="},
      {"still", "still"},
      {"size=640x480,size=320x240", "size=320x240"},
  };
  for (auto c : cases) {
    try {
      ParseDemoOptions(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const std::invalid_argument& e) {
      // The quotes are part of the search, so the message must name the complete entry: "size=640"
      // is not satisfied by a message about "size=640x480". For the repeated size, it is the
      // second entry that must be named.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.named + "\""), std::string::npos)
          << e.what();
    }
  }
  // The parser's exception must reach the caller of the factory with its type unchanged.
  EXPECT_THROW(OpenFrameSource("demo:bogus=1"), std::invalid_argument);
}

TEST(DemoSource, OpensThroughTheCameraOption) {
  std::unique_ptr<FrameSource> source = OpenFrameSource("demo:size=320x240,fps=10");
  ASSERT_TRUE(source->isOpened());
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  EXPECT_EQ(frame.size(), cv::Size(320, 240));
  EXPECT_EQ(frame.type(), CV_8UC3);
  EXPECT_EQ(source->describe(), "demo scene");
}

TEST(DemoSource, SceneTimeIsTheClockOrTheReadCount) {
  double now = 0;
  DemoOptions wall;
  wall.startTime = 100;
  // The clock reads now by reference, so the test moves time by assigning to it. The source is
  // built while now is 0; at 1.5 the scene time is then 100 + 1.5 = 101.5.
  DemoSource clocked(wall, [&now] { return now; });
  cv::Mat frame;
  now = 1.5;
  clocked.read(frame);
  EXPECT_DOUBLE_EQ(clocked.truth().time, 101.5);
  now = 1.5;  // a clock that stands still gives the same picture again
  cv::Mat again;
  clocked.read(again);
  EXPECT_EQ(cv::norm(frame, again, cv::NORM_INF), 0.0);
  // Frames are counted from 0 for each read, even when the clock, and so the picture, has not
  // moved.
  EXPECT_EQ(clocked.truth().frame, 1);

  DemoOptions counted;
  counted.fps = 4;
  // With fps set, time comes from the read count alone. The clock stuck at 1e6 would show at once
  // if it were used; at 4 frames a second the third read is at 0.5 s.
  DemoSource stepped(counted, [] { return 1e6; });
  for (int i = 0; i < 5; ++i) {
    stepped.read(frame);
    EXPECT_DOUBLE_EQ(stepped.truth().time, i * 0.25);
    EXPECT_EQ(stepped.truth().frame, i);
  }
}

TEST(DemoSource, ReadsFailInsideTheFaultWindows) {
  DemoOptions o = ParseDemoOptions("fail=1-2;3-3.5");
  double now = 0;
  DemoSource source(o, [&now] { return now; });
  struct {
    double t;
    // Windows include their start but not their end: 1.0 fails while 2.0 and 3.5 succeed.
    bool ok;
  } cases[] = {{0.0, true}, {0.99, true}, {1.0, false}, {1.5, false},
               {2.0, true}, {3.2, false}, {3.5, true},  {10.0, true}};
  for (auto c : cases) {
    now = c.t;
    // The frame starts out non-empty, so finding it empty after a failed read proves that the read
    // cleared it.
    cv::Mat frame = cv::Mat::zeros(2, 2, CV_8UC3);
    EXPECT_EQ(source.read(frame), c.ok) << c.t;
    EXPECT_EQ(frame.empty(), !c.ok) << c.t;
    EXPECT_EQ(source.truth().failed, !c.ok) << c.t;
  }
}

TEST(DemoSource, HandsEveryReaderItsOwnFrame) {
  DemoOptions o;
  // The fixed rate puts the second read 0.1 s after the first, so the scene has moved on by then
  // and writing into a shared buffer would alter the first picture.
  o.fps = 10;
  DemoSource source(o);
  cv::Mat first;
  source.read(first);
  // This copies only the header, so kept and first share their pixels. The next read must give
  // kept a new buffer instead of drawing into the old one; the clone holds the pixels to compare
  // with.
  cv::Mat kept = first;  // another reader still holds the first picture
  cv::Mat copy = first.clone();
  source.read(kept);
  EXPECT_EQ(cv::norm(first, copy, cv::NORM_INF), 0.0);
}

TEST(DemoSource, AppendsOneTruthLinePerRead) {
  std::string path = ::testing::TempDir() + "demo_truth.jsonl";
  // A file left by an earlier run would add lines and upset the count below.
  std::remove(path.c_str());
  {
    std::ofstream earlier(path);
    earlier << "earlier line\n";
  }
  const char* saved = std::setlocale(LC_ALL, nullptr);
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale changes.
  std::string restore = saved ? saved : "C";
  // German writes a decimal comma, so number output that follows the locale would turn 0.5000 into
  // 0,5000 and break the JSON.
  bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  {
    // The inner scope destroys the source before the file is read back, so its lines have been
    // written out by then.
    DemoSource source(ParseDemoOptions("fps=2,object_start=100,fail=0.5-1,truth=" + path));
    cv::Mat frame;
    for (int i = 0; i < 3; ++i) source.read(frame);
  }
  std::setlocale(LC_ALL, restore.c_str());
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "earlier line");
  DemoScene scene(cv::Size(640, 480), true, 100);
  for (int i = 0; i < 3; ++i) {
    // At 2 frames a second the reads fall at 0, 0.5 and 1 s; the window ends just before 1, so
    // only the middle one fails. truthAt knows neither the read count nor the fault windows, so
    // those two fields are filled in by hand.
    DemoTruth t = scene.truthAt(i * 0.5);
    t.frame = i;
    t.failed = i == 1;
    EXPECT_EQ(lines[i + 1], DemoTruthLine(t));
  }
  // The fields, spelled out once (time 0.5 is inside the fault window).
  EXPECT_EQ(lines[2].rfind("{\"frame\":1,\"time\":0.5000,\"failed\":true,\"x\":", 0), 0u)
      << lines[2];
  DemoTruth t = scene.truthAt(0);
  std::string tail = ",\"object\":{\"x\":" + std::to_string(t.object.x) +
                     ",\"y\":" + std::to_string(t.object.y) + ",\"w\":64,\"h\":64}}";
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
  EXPECT_NE(lines[1].find(",\"z\":" + FormatFixed(t.position[2], 4) + ","), std::string::npos);
  // The skip comes last, so the checks above have already run and can still fail where the locale
  // is missing.
  if (!comma) GTEST_SKIP() << "de_DE.UTF-8 not installed; written under the C locale only";
}

TEST(DemoSource, RefusesATruthFileItCannotWrite) {
  DemoOptions o;
  o.truthPath = "/nonexistent-folder/truth.jsonl";
  try {
    // The path must be refused on construction, before any read, and the message must contain it.
    DemoSource source(o);
    ADD_FAILURE() << "opened";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/truth.jsonl"), std::string::npos);
  }
}

TEST(DemoScene, ShippedCalibrationFilesHoldItsIntrinsics) {
  // workdir-demo/Calibration is what marker mode reads when the demo runs there.
  auto read = [](const std::string& name) {
    std::string root = std::string(CVPOS_SOURCE_DIR) + "/";
    std::ifstream in(root + "workdir-demo/Calibration/" + name);
    EXPECT_TRUE(in.is_open()) << root;
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
      std::vector<double> row;
      size_t begin = 0;
      for (;;) {
        size_t end = line.find(',', begin);
        // For the last field end is npos, and the oversized length makes substr take the rest of
        // the line. "1,2" gives "1" from 0 to 1, then "2" from 2 on.
        std::optional<double> v = ParseRealNumber(line.substr(begin, end - begin));
        EXPECT_TRUE(v.has_value()) << line;
        // NAN equals nothing, itself included, so an unreadable field also fails the comparison of
        // values later.
        row.push_back(v.value_or(NAN));
        if (end == std::string::npos) break;
        begin = end + 1;
      }
      rows.push_back(row);
    }
    return rows;
  };
  auto matrix = read("cameraMatrix.txt");
  ASSERT_EQ(matrix.size(), 3u);
  // This has to be a copy, since the temporary scene is gone at the end of the statement.
  const cv::Matx33d k = DemoScene().cameraMatrix();
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(matrix[r].size(), 3u);
    // Exact equality: the text in the file must read back as the very same double.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(matrix[r][c], k(r, c));
  }
  const std::vector<std::vector<double>> zeros{{0, 0, 0, 0, 0}};
  // One row of five zeros states that the scene has no lens distortion, as the marker test assumes
  // with its empty matrix.
  EXPECT_EQ(read("cameraDistortion.txt"), zeros);
}

}  // namespace
}  // namespace cvpos
