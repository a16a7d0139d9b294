// The marker tick on rendered pictures of known truth: markers drawn with aruco::drawMarker,
// placed by a known pose before a camera with known intrinsics and lens distortion.

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fakes.h"
#include "marker/aruco.h"
#include "marker_scene.h"

namespace cvpos {
namespace {

using testing::AngleDifference;
using testing::PoseFromAttitude;
using testing::RenderCard;
using testing::ScriptedSource;
using testing::StandardCamera;
using testing::TestApp;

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
  s.camera_distortion = StandardCamera().distortion();
  s.dictionary = dict;
  return s;
}

// An App in marker mode with one estimator reading `frames`.
struct MarkerMode {
  MarkerMode(std::vector<cv::Mat> frames, const ArucoSettings& s) {
    t.UseSource(std::make_unique<ScriptedSource>(std::move(frames)));
    estimator = std::make_shared<Aruco>(t.app, t.app.cap, s);
    t.app.arucoRunning = true;
    t.app.aList.push_back(estimator);
  }
  TestApp t;
  std::shared_ptr<Aruco> estimator;
};

class MarkerPoseTest : public ::testing::TestWithParam<std::tuple<DictionaryCase, PoseCase>> {};

TEST_P(MarkerPoseTest, EstimatesTheCamerasPositionAndAttitude) {
  const auto& [dict, pc] = GetParam();
  testing::TruePose truth = PoseFromAttitude(pc.roll, pc.pitch, pc.yaw, pc.t);
  cv::Ptr<cv::aruco::Dictionary> d =
      cv::aruco::getPredefinedDictionary(*DictionaryByName(dict.name));
  cv::Mat picture = RenderCard(StandardCamera(), testing::MarkerCard(d, dict.id, kMarkerSize, 2.5),
                               truth.R, truth.t);

  MarkerMode m({picture}, SettingsFor(dict.name, dict.id));
  m.estimator->Aruco_run();
  const Aruco& a = *m.estimator;

  ASSERT_TRUE(a.marking) << "marker not found";
  const double tolerance = 0.01 * cv::norm(truth.position);
  EXPECT_NEAR(a.x, truth.position[0], tolerance);
  EXPECT_NEAR(a.y, truth.position[1], tolerance);
  EXPECT_NEAR(a.z, truth.position[2], tolerance);
  EXPECT_NEAR(AngleDifference(a.roll, truth.roll), 0.0, 1.0) << "roll " << a.roll;
  EXPECT_NEAR(AngleDifference(a.pitch, truth.pitch), 0.0, 1.0) << "pitch " << a.pitch;
  EXPECT_NEAR(AngleDifference(a.yaw, truth.yaw), 0.0, 1.0) << "yaw " << a.yaw;

  // The outline and the axes are drawn in colour on the shown frame; the picture is grey.
  ASSERT_EQ(m.t.view.pictures, 1);
  cv::Mat channels[3];
  cv::split(a.frame, channels);
  EXPECT_GT(cv::countNonZero(channels[1] != channels[0]), 100);
  EXPECT_EQ(m.t.view.picture.size(), cv::Size(1024, 720));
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

// Two markers in view: only the first one the detector reports counts.
TEST(MarkerOrderTest, WantedMarkerNotFirstKeepsMarkingClearAndValues) {
  cv::Ptr<cv::aruco::Dictionary> d = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  testing::TruePose truth = PoseFromAttitude(0, 0, 0, {0, 0, 48});
  cv::Mat picture =
      RenderCard(StandardCamera(), testing::TwoMarkerCard(d, 3, 7, kMarkerSize), truth.R, truth.t);
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(grey, d, corners, ids);
  ASSERT_EQ(ids.size(), 2u) << "the scene must show both markers";

  {
    MarkerMode m({picture}, SettingsFor("4x4_100", ids[1]));
    Aruco& a = *m.estimator;
    a.x = 1, a.y = 2, a.z = 3, a.roll = 4, a.pitch = 5, a.yaw = 6;
    a.marking = true;
    a.Aruco_run();
    EXPECT_FALSE(a.marking);
    EXPECT_EQ(cv::Vec3d(a.x, a.y, a.z), cv::Vec3d(1, 2, 3));
    EXPECT_EQ(cv::Vec3d(a.roll, a.pitch, a.yaw), cv::Vec3d(4, 5, 6));
    // Shown, but with nothing drawn on it.
    EXPECT_EQ(m.t.view.pictures, 1);
    EXPECT_EQ(cv::norm(a.frame, picture, cv::NORM_INF), 0.0);
  }
  {
    MarkerMode m({picture}, SettingsFor("4x4_100", ids[0]));
    m.estimator->Aruco_run();
    EXPECT_TRUE(m.estimator->marking);
  }
}

// An id the chosen dictionary does not show is never found, even with a marker in view.
TEST(MarkerOrderTest, MarkerOfAnotherDictionaryIsNotFound) {
  cv::Ptr<cv::aruco::Dictionary> d = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_100);
  testing::TruePose truth = PoseFromAttitude(0, 0, 0, {0, 0, 30});
  cv::Mat picture =
      RenderCard(StandardCamera(), testing::MarkerCard(d, 1, kMarkerSize, 2.5), truth.R, truth.t);
  MarkerMode m({picture}, SettingsFor("4x4_100", 1));
  m.estimator->Aruco_run();
  EXPECT_FALSE(m.estimator->marking);
  MarkerMode right({picture}, SettingsFor("5x5_100", 1));
  right.estimator->Aruco_run();
  EXPECT_TRUE(right.estimator->marking);
}

// The marker leaves the picture (and a frame is lost): the values stay at the last sighting;
// when it returns they follow it again.
TEST(MarkerSightingTest, ValuesHoldWhileTheMarkerIsAwayAndFollowOnReturn) {
  cv::Ptr<cv::aruco::Dictionary> d = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  testing::Card card = testing::MarkerCard(d, 1, kMarkerSize, 2.5);
  testing::TruePose first = PoseFromAttitude(0, 0, 0, {0, 0, 30});
  testing::TruePose second = PoseFromAttitude(0, 0, 30, {2, 0, 25});
  cv::Mat seen1 = RenderCard(StandardCamera(), card, first.R, first.t);
  cv::Mat seen2 = RenderCard(StandardCamera(), card, second.R, second.t);
  cv::Mat empty_scene(960, 1280, CV_8UC3, cv::Scalar(90, 90, 90));

  MarkerMode m({seen1, empty_scene, cv::Mat(), seen2}, SettingsFor("4x4_100", 1));
  Aruco& a = *m.estimator;
  a.Aruco_run();
  ASSERT_TRUE(a.marking);
  const cv::Vec3d p1(a.x, a.y, a.z);
  const cv::Vec3d att1(a.roll, a.pitch, a.yaw);
  EXPECT_NEAR(cv::norm(p1 - first.position), 0.0, 0.3);

  m.t.sched.Advance(kArucoTickMs);  // no marker in view
  EXPECT_FALSE(a.marking);
  EXPECT_EQ(cv::Vec3d(a.x, a.y, a.z), p1);
  EXPECT_EQ(m.t.view.pictures, 2);

  m.t.sched.Advance(kArucoTickMs);  // no frame at all: nothing new shown, the chain goes on
  EXPECT_FALSE(a.marking);
  EXPECT_EQ(cv::Vec3d(a.x, a.y, a.z), p1);
  EXPECT_EQ(cv::Vec3d(a.roll, a.pitch, a.yaw), att1);
  EXPECT_EQ(m.t.view.pictures, 2);
  EXPECT_EQ(m.t.sched.PendingPeriods(), std::vector<int>{kArucoTickMs});

  m.t.sched.Advance(kArucoTickMs);  // back again, elsewhere
  EXPECT_TRUE(a.marking);
  EXPECT_NEAR(cv::norm(cv::Vec3d(a.x, a.y, a.z) - second.position), 0.0, 0.25);
  EXPECT_NEAR(AngleDifference(a.yaw, 30), 0.0, 1.0);
  EXPECT_EQ(m.t.view.pictures, 3);
}

}  // namespace
}  // namespace cvpos
