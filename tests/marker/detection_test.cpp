// The estimator on rendered pictures of known truth: markers drawn with aruco::drawMarker,
// placed by a known pose before a camera with known intrinsics and lens distortion.

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "marker/aruco.h"
#include "marker_scene.h"

namespace cvpos {
namespace {

using testing::PoseFromAttitude;
using testing::RenderCard;
using testing::StandardCamera;
using Clock = std::chrono::steady_clock;

constexpr double kMarkerSize = 10.0;  // cm

struct DictionaryCase {
  std::string name;
  int id;
};

struct PoseCase {
  const char* what;
  double roll, pitch, yaw;
  cv::Vec3d t;  // marker centre in camera coordinates
};

std::ostream& operator<<(std::ostream& os, const DictionaryCase& d) {
  return os << d.name;
}
std::ostream& operator<<(std::ostream& os, const PoseCase& p) {
  return os << p.what;
}

// The marker's side spans about 380 to 480 px at these distances (focal length 1000 px). The
// detector's default corners are whole contour pixels, so smaller markers (about 200 px) miss
// the 1 % and 1 degree bounds now and then.
const PoseCase kPoses[] = {
    {"square_on", 0, 0, 0, {0, 0, 26}},         {"off_axis", 0, 0, 0, {4, -3, 23.4}},
    {"rolled", 22, 0, 0, {0, 1, 24.7}},         {"pitched", 0, -25, 0, {1, 1, 23.9}},
    {"yawed", 0, 0, 40, {-2, 2, 22.1}},         {"upside_down", 0, 0, 175, {0, 0, 20.8}},
    {"all_three", 12, 18, -120, {-2, 2, 23.4}}, {"all_three_negative", -18, -12, 65, {3, -2, 24.2}},
};

const DictionaryCase kDictionaries[] = {{"4x4_100", 1}, {"5x5_100", 42}, {"Classic", 700}};

ArucoSettings SettingsFor(const std::string& dict, int id) {
  ArucoSettings s;
  s.id_to_find = id;
  s.marker_size = kMarkerSize;
  s.camera_matrix = StandardCamera().K();
  s.camera_distortion = StandardCamera().distortion;
  s.dictionary = dict;
  return s;
}

cv::Ptr<cv::aruco::Dictionary> Dict(cv::aruco::PREDEFINED_DICTIONARY_NAME name) {
  return cv::aruco::getPredefinedDictionary(name);
}

cv::Mat MarkerPicture(const testing::TruePose& pose, int id = 1,
                      cv::aruco::PREDEFINED_DICTIONARY_NAME dict = cv::aruco::DICT_4X4_100) {
  return RenderCard(StandardCamera(), testing::MarkerCard(Dict(dict), id, kMarkerSize, 2.5), pose.R,
                    pose.t);
}

cv::Vec3d Position(const MarkerReading& r) {
  return {r.x, r.y, r.z};
}
cv::Vec3d Attitude(const MarkerReading& r) {
  return {r.roll, r.pitch, r.yaw};
}

class MarkerPoseTest : public ::testing::TestWithParam<std::tuple<DictionaryCase, PoseCase>> {};

TEST_P(MarkerPoseTest, EstimatesTheCamerasPositionAndAttitude) {
  const auto& [dict, pc] = GetParam();
  testing::TruePose truth = PoseFromAttitude(pc.roll, pc.pitch, pc.yaw, pc.t);
  cv::Mat picture = MarkerPicture(truth, dict.id, *DictionaryByName(dict.name));

  Aruco estimator(SettingsFor(dict.name, dict.id));
  cv::Mat annotated;  // empty: becomes a copy of the picture
  const Clock::time_point captured = Clock::now() - std::chrono::milliseconds(7);
  MarkerReading r = estimator.Track(picture, &annotated, captured);

  ASSERT_TRUE(r.seen) << "marker not found";
  EXPECT_EQ(r.id, dict.id);
  EXPECT_EQ(r.size, kMarkerSize);
  const double tolerance = 0.01 * cv::norm(truth.position);
  EXPECT_NEAR(r.x, truth.position[0], tolerance);
  EXPECT_NEAR(r.y, truth.position[1], tolerance);
  EXPECT_NEAR(r.z, truth.position[2], tolerance);
  EXPECT_NEAR(AngleDifference(r.roll, truth.roll), 0.0, 1.0) << "roll " << r.roll;
  EXPECT_NEAR(AngleDifference(r.pitch, truth.pitch), 0.0, 1.0) << "pitch " << r.pitch;
  EXPECT_NEAR(AngleDifference(r.yaw, truth.yaw), 0.0, 1.0) << "yaw " << r.yaw;
  ASSERT_TRUE(r.reprojectionError.has_value());
  EXPECT_GE(*r.reprojectionError, 0.0);
  EXPECT_LT(*r.reprojectionError, 1.0);
  EXPECT_EQ(r.lastSeen, captured);

  // The outline and the axes are drawn in colour on the annotated copy; the picture is grey
  // and stays untouched.
  ASSERT_EQ(annotated.size(), picture.size());
  cv::Mat channels[3];
  cv::split(annotated, channels);
  EXPECT_GT(cv::countNonZero(channels[1] != channels[0]), 100);
  cv::split(picture, channels);
  EXPECT_EQ(cv::countNonZero(channels[1] != channels[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, MarkerPoseTest,
                         ::testing::Combine(::testing::ValuesIn(kDictionaries),
                                            ::testing::ValuesIn(kPoses)),
                         [](const auto& info) {
                           std::string name =
                               std::get<0>(info.param).name + "_" + std::get<1>(info.param).what;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Two markers in view, 15 cm apart centre to centre: the wanted one counts wherever the
// detector lists it, and the pose is that of the wanted one, not of the first one listed.
TEST(WantedMarkerTest, UsedWhereverItStandsAmongTheDetections) {
  const double kCentreOffset = 7.5;  // each card half: 2.5 + 10 + 2.5 wide
  testing::TruePose truth = PoseFromAttitude(0, 0, 0, {0, 0, 48});
  struct Case {
    const char* what;
    int left, right;  // ids on the card
    int wanted;
    bool seen;
  };
  const Case cases[] = {
      {"wanted on the left", 3, 7, 3, true},
      {"wanted on the right", 3, 7, 7, true},
      {"wanted absent", 3, 7, 9, false},
      {"the same id twice", 5, 5, 5, true},
  };
  int wantedListedSecond = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat picture = RenderCard(
        StandardCamera(),
        testing::TwoMarkerCard(Dict(cv::aruco::DICT_4X4_100), c.left, c.right, kMarkerSize),
        truth.R, truth.t);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, Dict(cv::aruco::DICT_4X4_100), corners, ids);
    ASSERT_EQ(ids.size(), 2u) << "the scene must show both markers";

    Aruco estimator(SettingsFor("4x4_100", c.wanted));
    cv::Mat annotated = picture.clone();
    MarkerReading r = estimator.Track(picture, &annotated);
    EXPECT_EQ(r.seen, c.seen);
    if (!c.seen) {
      EXPECT_EQ(cv::norm(annotated, picture, cv::NORM_INF), 0.0) << "drawn without a sighting";
      EXPECT_FALSE(r.reprojectionError.has_value());
      continue;
    }
    // The first listed with the wanted id; its side follows from where its corners lie.
    size_t index = std::find(ids.begin(), ids.end(), c.wanted) - ids.begin();
    if (index == 1) ++wantedListedSecond;
    bool onTheLeft = corners[index][0].x < picture.cols / 2;
    double expectedX = truth.position[0] + (onTheLeft ? kCentreOffset : -kCentreOffset);
    EXPECT_NEAR(r.x, expectedX, 0.5);
    EXPECT_NEAR(r.z, truth.position[2], 0.5);
  }
  EXPECT_GE(wantedListedSecond, 1) << "no case had the wanted marker listed second";
}

// An id the chosen dictionary does not show is never found, even with a marker in view.
TEST(WantedMarkerTest, MarkerOfAnotherDictionaryIsNotFound) {
  cv::Mat picture =
      MarkerPicture(PoseFromAttitude(0, 0, 0, {0, 0, 30}), 1, cv::aruco::DICT_5X5_100);
  EXPECT_FALSE(Aruco(SettingsFor("4x4_100", 1)).Track(picture, nullptr).seen);
  EXPECT_TRUE(Aruco(SettingsFor("5x5_100", 1)).Track(picture, nullptr).seen);
}

// The marker leaves the picture (and a frame is lost): the values, their quality and the time
// of the last sighting stay; when it returns they follow it again.
TEST(MarkerSightingTest, ValuesHoldWhileTheMarkerIsAwayAndFollowOnReturn) {
  testing::TruePose first = PoseFromAttitude(0, 0, 0, {0, 0, 30});
  testing::TruePose second = PoseFromAttitude(0, 0, 30, {2, 0, 25});
  cv::Mat emptyScene(960, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
  const Clock::time_point t0 = Clock::now();
  const auto tick = std::chrono::milliseconds(kArucoTickMs);

  Aruco estimator(SettingsFor("4x4_100", 1));
  MarkerReading r = estimator.Track(MarkerPicture(first), nullptr, t0);
  ASSERT_TRUE(r.seen);
  const MarkerReading sighting = r;
  EXPECT_NEAR(cv::norm(Position(r) - first.position), 0.0, 0.3);

  for (const cv::Mat& away : {emptyScene, cv::Mat()}) {
    cv::Mat annotated = emptyScene.clone();
    r = estimator.Track(away, &annotated, t0 + tick);
    EXPECT_FALSE(r.seen);
    EXPECT_EQ(Position(r), Position(sighting));
    EXPECT_EQ(Attitude(r), Attitude(sighting));
    EXPECT_EQ(r.reprojectionError, sighting.reprojectionError);
    EXPECT_EQ(r.lastSeen, t0);
    EXPECT_EQ(cv::norm(annotated, emptyScene, cv::NORM_INF), 0.0);
  }
  EXPECT_FALSE(estimator.reading().seen);

  r = estimator.Track(MarkerPicture(second), nullptr, t0 + 3 * tick);  // back again, elsewhere
  EXPECT_TRUE(r.seen);
  EXPECT_NEAR(cv::norm(Position(r) - second.position), 0.0, 0.25);
  EXPECT_NEAR(AngleDifference(r.yaw, 30), 0.0, 1.0);
  EXPECT_EQ(r.lastSeen, t0 + 3 * tick);
}

// Calibrations of absurd values (which the start refuses, see CalibrationProblem) give no
// usable pose: the marker counts as not seen, the last good values stand and no value is NaN.
TEST(MarkerSightingTest, PoseThatIsNotFiniteCountsAsNotSeen) {
  const double huge = 1e300;
  struct Case {
    const char* what;
    cv::Matx33d matrix;
    std::vector<double> distortion;
  };
  const Case cases[] = {
      {"focal lengths 1e300", {huge, 0, 639.5, 0, huge, 479.5, 0, 0, 1}, {0, 0, 0, 0, 0}},
      {"all of the matrix 1e300", {huge, huge, huge, huge, huge, huge, 0, 0, 1}, {0, 0, 0, 0, 0}},
      {"coefficients 1e300", StandardCamera().K(), {huge, huge, huge, huge, huge}},
  };
  cv::Mat picture = MarkerPicture(PoseFromAttitude(5, -8, 20, {1, 2, 30}));
  for (const Case& c : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      ArucoSettings s = SettingsFor("4x4_100", 1);
      s.camera_matrix = c.matrix;
      s.camera_distortion = c.distortion;
      s.precision = mode == 1;
      s.poseFilter = mode == 2;
      Aruco estimator(s);
      MarkerReading r;
      try {
        r = estimator.Track(picture, nullptr);
      } catch (const cv::Exception&) {
        r = estimator.reading();  // OpenCV refusing the values is a frame without the marker
      }
      EXPECT_FALSE(r.seen);
      for (double v : {r.x, r.y, r.z, r.roll, r.pitch, r.yaw}) EXPECT_EQ(v, 0.0);
      EXPECT_FALSE(r.reprojectionError.has_value());
      EXPECT_FALSE(r.lastSeen.has_value());
    }
  }
}

// OpenCV refusing the work (a distortion of three coefficients, which no camera model takes)
// throws; the frame counts as one without the marker and the last values stand.
TEST(MarkerSightingTest, RefusedWorkThrowsAndKeepsTheLastValues) {
  cv::Mat picture = MarkerPicture(PoseFromAttitude(0, 0, 0, {0, 0, 26}));
  ArucoSettings s = SettingsFor("4x4_100", 1);
  s.camera_distortion = {0.1, 0.2, 0.3};
  Aruco estimator(s);
  EXPECT_THROW(estimator.Track(picture, nullptr), cv::Exception);
  EXPECT_FALSE(estimator.reading().seen);
  EXPECT_EQ(estimator.reading().x, 0.0);
}

TEST(ArucoTest, UnknownDictionaryIsRefused) {
  ArucoSettings s;
  s.dictionary = "6x6_250";
  EXPECT_THROW(Aruco{s}, std::invalid_argument);
  s.dictionary = "Classic";
  EXPECT_EQ(Aruco(s).dictionary().bytesList.rows, 1024);
}

}  // namespace
}  // namespace cvpos
