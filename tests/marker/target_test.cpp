// Targets: the target texts and map files, and the fused pose of boards and maps on rendered
// pictures of known truth, with markers covered, out of the picture or moved.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

#include "marker/aruco.h"
#include "marker/target.h"
#include "marker_scene.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::Card;
using testing::PoseFromAttitude;
using testing::RenderCard;
using testing::StandardCamera;
using testing::TruePose;

constexpr double kPixelsPerUnit = 40.0;

cv::Ptr<cv::aruco::Dictionary> Dict() {
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
}

// A card showing a board as OpenCV draws it, centred on the card's origin, with a white margin.
template <typename Board>
Card BoardCard(const cv::Ptr<Board>& board, cv::Size2d size, double margin) {
  const int w = static_cast<int>(std::lround(size.width * kPixelsPerUnit));
  const int h = static_cast<int>(std::lround(size.height * kPixelsPerUnit));
  const int m = static_cast<int>(std::lround(margin * kPixelsPerUnit));
  cv::Mat drawn;
  board->draw(cv::Size(w + 2 * m, h + 2 * m), drawn, m, 1);
  Card card;
  card.texture = drawn;
  card.pixels_per_unit = kPixelsPerUnit;
  card.left = -size.width / 2 - margin;
  card.top = size.height / 2 + margin;
  return card;
}

// A white card with markers drawn at given centres, turned in the card's plane by quarter turns
// (counter-clockwise as seen from the front).
struct Placed {
  int id;
  cv::Point2d centre;
  double side;
  int quarterTurns;
};
Card MapCard(const std::vector<Placed>& markers, cv::Size2d size) {
  Card card;
  card.texture = cv::Mat(static_cast<int>(size.height * kPixelsPerUnit),
                         static_cast<int>(size.width * kPixelsPerUnit), CV_8UC1, cv::Scalar(255));
  card.pixels_per_unit = kPixelsPerUnit;
  card.left = -size.width / 2;
  card.top = size.height / 2;
  for (const Placed& p : markers) {
    const int side = static_cast<int>(std::lround(p.side * kPixelsPerUnit));
    cv::Mat m;
    cv::aruco::drawMarker(Dict(), p.id, side, m, 1);
    for (int k = 0; k < p.quarterTurns; ++k) cv::rotate(m, m, cv::ROTATE_90_COUNTERCLOCKWISE);
    const int x =
        static_cast<int>(std::lround((p.centre.x - p.side / 2 - card.left) * kPixelsPerUnit));
    const int y =
        static_cast<int>(std::lround((card.top - p.centre.y - p.side / 2) * kPixelsPerUnit));
    m.copyTo(card.texture(cv::Rect(x, y, side, side)));
  }
  return card;
}

ArucoSettings SettingsFor(const TargetSpec& target, double markerSize, int firstId = 0) {
  ArucoSettings s;
  s.id_to_find = firstId;
  s.marker_size = markerSize;
  s.camera_matrix = StandardCamera().K();
  s.camera_distortion = StandardCamera().distortion;
  s.target = target;
  return s;
}

TargetSpec Parsed(const std::string& text) {
  std::string error;
  std::optional<TargetSpec> spec = ParseTarget(text, &error);
  EXPECT_TRUE(spec.has_value()) << error;
  return spec.value_or(TargetSpec{});
}

// The reading's pose against the truth: position within `share` of the distance, angles
// within `degrees`.
void ExpectNear(const MarkerReading& r, const TruePose& truth, double share, double degrees) {
  ASSERT_TRUE(r.seen);
  const double distance = cv::norm(truth.position);
  EXPECT_LT(cv::norm(cv::Vec3d(r.x, r.y, r.z) - truth.position), share * distance)
      << "at " << r.x << " " << r.y << " " << r.z << ", truth " << truth.position;
  EXPECT_LT(std::fabs(AngleDifference(r.roll, truth.roll)), degrees);
  EXPECT_LT(std::fabs(AngleDifference(r.pitch, truth.pitch)), degrees);
  EXPECT_LT(std::fabs(AngleDifference(r.yaw, truth.yaw)), degrees);
}

// --- target texts and map files ---------------------------------------------------------------

TEST(TargetText, ReadsEachKindAndRefusesWhatIsNoTarget) {
  struct Case {
    const char* text;
    bool ok;
    const char* errorPart;
  };
  const Case cases[] = {
      {"single", true, ""},
      {"", true, ""},
      {" grid , 4x3 , 2 ", true, ""},
      {"grid,4x3,0", true, ""},
      {"charuco,5x7,7", true, ""},
      {"map, room markers.txt", true, ""},
      {"grid,4x3", false, "grid,COLSxROWS,GAP"},
      {"grid,4-3,2", false, "no board size"},
      {"grid,0x3,2", false, "no board size"},
      {"grid,1x1,2", false, "at least 2 markers"},
      {"grid,4x3,-1", false, "gap"},
      {"grid,4x3,nan", false, "gap"},
      {"charuco,5x7,0", false, "marker side"},
      {"charuco,5x6,7", false, "odd number of rows"},
      {"map", false, "map,FILE"},
      {"map,", false, "map,FILE"},
      {"board,4x3,2", false, "unknown target"},
      // A line break in the text stays in the one line of the message, escaped.
      {"grid,4\nx3,-1", false, "\"grid,4\\x0ax3,-1\": the gap"},
      {"single\r\nsingle", false, "unknown target"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<TargetSpec> spec = ParseTarget(c.text, &error);
    EXPECT_EQ(spec.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << c.text << ": " << error;
    }
  }
  TargetSpec grid = Parsed("grid,4x3,2.5");
  EXPECT_EQ(grid.kind, TargetKind::Grid);
  EXPECT_EQ(grid.columns, 4);
  EXPECT_EQ(grid.rows, 3);
  EXPECT_EQ(grid.spacing, 2.5);
  EXPECT_EQ(TargetText(grid), "grid,4x3,2.5");
  EXPECT_EQ(Parsed("map, room markers.txt").mapFile, "room markers.txt");
}

class MapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cvpos-map-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& text) {
    const std::string path = (dir_ / "map.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path dir_;
};

TEST_F(MapFileTest, ReadsEntriesCommentsAndBlankLines) {
  std::vector<MapEntry> entries;
  const std::string path = Write(
      "# wall markers\n"
      "\n"
      "3  10  0 0 0   0 0 0   # the first\n"
      "\t7 5.5 -20 1e1 -0.5 10 -20 90\r\n");
  ASSERT_EQ(LoadMarkerMap(path, &entries), "");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].id, 7);
  EXPECT_EQ(entries[1].side, 5.5);
  EXPECT_EQ(entries[1].position, cv::Vec3d(-20, 10, -0.5));
  EXPECT_EQ(entries[1].roll, 10);
  EXPECT_EQ(entries[1].pitch, -20);
  EXPECT_EQ(entries[1].yaw, 90);
}

TEST_F(MapFileTest, RefusesMalformedFilesNamingTheEntry) {
  struct Case {
    const char* text;
    const char* errorPart;
  };
  const Case cases[] = {
      {"1 10 0 0 0 0 0 0\n2 10 0 0 0 0 0\n", "line 2 (id 2): 7 fields, expected 8"},
      {"1 10 0 0 0 0 0 0 9\n", "line 1 (id 1): 9 fields"},
      {"1 10 0 0 0 0 0 0\n# x\n1 5 9 9 0 0 0 0\n", "line 3 (id 1): id 1 given twice"},
      {"4 10 0 nan 0 0 0 0\n", "line 1 (id 4): y \"nan\" is not a finite number"},
      {"4 10 0 0 0 0 inf 0\n", "line 1 (id 4): pitch \"inf\""},
      {"4 10 0 0 0 0 0 1,5\n", "line 1 (id 4): yaw \"1,5\""},
      {"4 0 0 0 0 0 0 0\n", "line 1 (id 4): the side must be above 0"},
      {"x4 10 0 0 0 0 0 0\n", "line 1: \"x4\" is no marker id"},
      {"-1 10 0 0 0 0 0 0\n", "no marker id"},
      {"# nothing here\n", "no marker entry"},
  };
  for (const Case& c : cases) {
    std::vector<MapEntry> entries;
    const std::string path = Write(c.text);
    const std::string error = LoadMarkerMap(path, &entries);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << " -> " << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(entries.empty());
  }
}

TEST_F(MapFileTest, RefusesAHugeFileAFifoAndAMissingFile) {
  std::vector<MapEntry> entries;
  std::string line = "1 10 0 0 0 0 0 0\n";
  std::string big;
  while (big.size() < 10u * 1024 * 1024) big += "# padding padding padding padding padding\n";
  EXPECT_NE(LoadMarkerMap(Write(line + big), &entries).find("more than a marker map has"),
            std::string::npos);
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would block until a writer comes: it must not be opened.
  EXPECT_NE(LoadMarkerMap(fifo, &entries).find("not a regular file"), std::string::npos);
  EXPECT_NE(LoadMarkerMap((dir_ / "none.txt").string(), &entries).find("no such file"),
            std::string::npos);
  EXPECT_TRUE(entries.empty());
}

// --- layouts
// --------------------------------------------------------------------------------------

TEST(TargetLayout, GridCountsIdsFromTheFirstAndLeavesOutIdsBeyondTheDictionary) {
  TargetLayout grid = LayoutOf(Parsed("grid,4x3,2"), 95, 10.0, *Dict());
  // 4x4_100 ends at id 99: ids 95 to 99 exist, 100 to 106 do not.
  EXPECT_EQ(grid.markers.size(), 5u);
  EXPECT_EQ(grid.outsideDictionary.size(), 7u);
  TargetLayout whole = LayoutOf(Parsed("grid,4x3,2"), 0, 10.0, *Dict());
  ASSERT_EQ(whole.markers.size(), 12u);
  // Top-left first, the board's centre at the origin, y up.
  EXPECT_EQ(whole.markers[0].id, 0);
  EXPECT_NEAR(whole.markers[0].centre[0], -18.0, 1e-9);
  EXPECT_NEAR(whole.markers[0].centre[1], 12.0, 1e-9);
  EXPECT_NEAR(whole.markers[11].centre[0], 18.0, 1e-9);
  EXPECT_NEAR(whole.markers[11].centre[1], -12.0, 1e-9);
  EXPECT_EQ(whole.boardSize, cv::Size2d(46, 34));
}

// --- fused poses on rendered boards and maps
// -------------------------------------------------------

struct BoardPose {
  const char* what;
  double roll, pitch, yaw;
  cv::Vec3d t;
};
const BoardPose kBoardPoses[] = {
    {"square_on", 0, 0, 0, {0, 0, 45}},
    {"oblique", 15, -25, 30, {2, -1, 50}},
    {"upside_down", -10, 20, 170, {-3, 2, 55}},
};

TEST(FusedPose, GridBoardMatchesTheTruthWholeCoveredAndHalfOutOfPicture) {
  // 4 x 3 markers of 4 cm, 1 cm apart: 19 x 14 cm.
  const TargetSpec spec = Parsed("grid,4x3,1");
  cv::Ptr<cv::aruco::GridBoard> board = cv::aruco::GridBoard::create(4, 3, 4.0f, 1.0f, Dict(), 0);
  const Card card = BoardCard(board, {19, 14}, 1.0);
  Card covered = card;
  covered.texture = card.texture.clone();
  // A hand over the left column and one more marker.
  cv::rectangle(covered.texture, cv::Rect(0, 0, 240, 600), cv::Scalar(120), cv::FILLED);
  cv::rectangle(covered.texture, cv::Rect(420, 260, 180, 150), cv::Scalar(40), cv::FILLED);
  for (const BoardPose& p : kBoardPoses) {
    SCOPED_TRACE(p.what);
    TruePose truth = PoseFromAttitude(p.roll, p.pitch, p.yaw, p.t);
    Aruco aruco(SettingsFor(spec, 4.0));
    MarkerReading r = aruco.Track(RenderCard(StandardCamera(), card, truth.R, truth.t), nullptr);
    ExpectNear(r, truth, 0.005, 0.5);
    EXPECT_EQ(r.markersUsed, 12);
    EXPECT_EQ(r.markersLeftOut, 0);
    EXPECT_EQ(r.targetMarkers, 12);
    EXPECT_EQ(r.target, "grid 4x3");

    // Eight markers on one side of the board: its tilt is less well held (square on, 1.3 %).
    r = aruco.Track(RenderCard(StandardCamera(), covered, truth.R, truth.t), nullptr);
    ExpectNear(r, truth, 0.02, 1.0);
    EXPECT_EQ(r.markersUsed, 8);
  }
  // The board's left half beyond the picture's left edge.
  TruePose truth = PoseFromAttitude(5, -10, 0, {-24, 0, 40});
  Aruco aruco(SettingsFor(spec, 4.0));
  MarkerReading r = aruco.Track(RenderCard(StandardCamera(), card, truth.R, truth.t), nullptr);
  ExpectNear(r, truth, 0.01, 1.0);
  EXPECT_GE(r.markersUsed, 3);
  EXPECT_LT(r.markersUsed, 12);
}

TEST(FusedPose, GridBoardHoldsStillUnderBlurAndNoiseWithoutPrecisionMode) {
  // The detector's own corners are whole pixels that noise moves about: a board must refine its
  // corners from its edges in the default mode too, or its pose jitters by tenths of a percent.
  const TargetSpec spec = Parsed("grid,4x3,1");
  cv::Ptr<cv::aruco::GridBoard> board = cv::aruco::GridBoard::create(4, 3, 4.0f, 1.0f, Dict(), 0);
  const Card card = BoardCard(board, {19, 14}, 1.0);
  cv::RNG rng(3);
  for (const BoardPose& p : kBoardPoses) {
    SCOPED_TRACE(p.what);
    TruePose truth = PoseFromAttitude(p.roll, p.pitch, p.yaw, p.t);
    const cv::Mat clean = RenderCard(StandardCamera(), card, truth.R, truth.t);
    const double distance = cv::norm(truth.position);
    Aruco aruco(SettingsFor(spec, 4.0));
    cv::Vec3d sum(0, 0, 0), squares(0, 0, 0);
    const int frames = 8;
    for (int i = 0; i < frames; ++i) {
      cv::Mat frame;
      cv::GaussianBlur(clean, frame, cv::Size(0, 0), 1.0);
      cv::Mat noise(frame.size(), CV_16SC3);
      rng.fill(noise, cv::RNG::NORMAL, 0.0, 6.0);
      frame.convertTo(frame, CV_16SC3);
      frame += noise;
      frame.convertTo(frame, CV_8UC3);
      MarkerReading r = aruco.Track(frame, nullptr);
      ExpectNear(r, truth, 0.002, 0.5);
      const cv::Vec3d v(r.x, r.y, r.z);
      sum += v;
      squares += v.mul(v);
    }
    const cv::Vec3d mean = sum / frames, variance = squares / frames - mean.mul(mean);
    EXPECT_LT(std::sqrt(std::max(0.0, variance[0] + variance[1] + variance[2])), 0.0005 * distance);
  }
}

TEST(FusedPose, ChArUcoBoardMatchesTheTruth) {
  // 5 x 7 squares of 3 cm with markers of 2.2 cm: 15 x 21 cm, 17 markers.
  const TargetSpec spec = Parsed("charuco,5x7,2.2");
  cv::Ptr<cv::aruco::CharucoBoard> board =
      cv::aruco::CharucoBoard::create(5, 7, 3.0f, 2.2f, Dict());
  const Card card = BoardCard(board, {15, 21}, 1.0);
  for (const BoardPose& p : kBoardPoses) {
    SCOPED_TRACE(p.what);
    TruePose truth = PoseFromAttitude(p.roll, p.pitch, p.yaw, p.t);
    Aruco aruco(SettingsFor(spec, 3.0));
    MarkerReading r = aruco.Track(RenderCard(StandardCamera(), card, truth.R, truth.t), nullptr);
    ExpectNear(r, truth, 0.005, 0.5);
    EXPECT_EQ(r.markersUsed, 17);
    EXPECT_EQ(r.targetMarkers, 17);
  }
}

// Four markers on a wall, one turned a quarter; the map gives the same places.
const std::vector<Placed> kWall = {
    {10, {-12, 7}, 6, 0}, {11, {12, 7}, 6, 1}, {12, {-12, -7}, 6, 0}, {13, {12, -7}, 6, 0}};

TargetSpec MapSpec(const std::vector<Placed>& placed) {
  TargetSpec spec;
  spec.kind = TargetKind::Map;
  for (const Placed& p : placed) {
    MapEntry e;
    e.id = p.id;
    e.side = p.side;
    e.position = {p.centre.x, p.centre.y, 0};
    e.yaw = 90.0 * p.quarterTurns;
    spec.map.push_back(e);
  }
  return spec;
}

TEST(FusedPose, MapOfMarkersMatchesTheTruthAndLeavesAMovedMarkerOut) {
  const Card wall = MapCard(kWall, {36, 24});
  TruePose truth = PoseFromAttitude(-8, 15, 20, {1, -2, 60});
  const cv::Mat picture = RenderCard(StandardCamera(), wall, truth.R, truth.t);

  Aruco aruco(SettingsFor(MapSpec(kWall), 6.0));
  MarkerReading r = aruco.Track(picture, nullptr);
  ExpectNear(r, truth, 0.005, 0.5);
  EXPECT_EQ(r.markersUsed, 4);
  EXPECT_EQ(r.markersLeftOut, 0);

  // Marker 12 is no longer where the map says: 5 cm to the right on the wall.
  std::vector<Placed> moved = kWall;
  moved[2].centre.x += 5;
  MarkerReading m =
      Aruco(SettingsFor(MapSpec(kWall), 6.0))
          .Track(RenderCard(StandardCamera(), MapCard(moved, {36, 24}), truth.R, truth.t), nullptr);
  ExpectNear(m, truth, 0.005, 0.5);
  EXPECT_EQ(m.markersUsed, 3);
  EXPECT_EQ(m.markersLeftOut, 1);

  // Only the turned marker in view (about 100 px, so a single marker's accuracy): its quarter
  // turn is taken from the map.
  std::vector<Placed> alone = {kWall[1]};
  MarkerReading a =
      Aruco(SettingsFor(MapSpec(kWall), 6.0))
          .Track(RenderCard(StandardCamera(), MapCard(alone, {36, 24}), truth.R, truth.t), nullptr);
  ExpectNear(a, truth, 0.04, 3.0);
  EXPECT_EQ(a.markersUsed, 1);
}

TEST(FusedPose, NoMarkerOfTheTargetSeenIsNoPose) {
  // Markers 10 to 13 are on the wall; the target is a grid of ids 40 to 51.
  const Card wall = MapCard(kWall, {36, 24});
  TruePose truth = PoseFromAttitude(0, 0, 0, {0, 0, 60});
  Aruco aruco(SettingsFor(Parsed("grid,4x3,1"), 4.0, 40));
  MarkerReading r = aruco.Track(RenderCard(StandardCamera(), wall, truth.R, truth.t), nullptr);
  EXPECT_FALSE(r.seen);
  EXPECT_EQ(r.markersUsed, 0);
}

// --- the origin
// -----------------------------------------------------------------------------------

TEST(Origin, SetWhereTheCameraStandsReadsZeroThereAndMovesWithTheCamera) {
  const Card wall = MapCard(kWall, {36, 24});
  TruePose here = PoseFromAttitude(-8, 15, 20, {1, -2, 60});
  Aruco aruco(SettingsFor(MapSpec(kWall), 6.0));
  EXPECT_FALSE(aruco.OriginHere("14:02:11").has_value()) << "no pose yet, no origin";
  const cv::Mat picture = RenderCard(StandardCamera(), wall, here.R, here.t);
  ASSERT_TRUE(aruco.Track(picture, nullptr).seen);
  std::optional<PoseOrigin> origin = aruco.OriginHere("14:02:11");
  ASSERT_TRUE(origin.has_value());
  aruco.SetOrigin(origin);

  MarkerReading r = aruco.Track(picture, nullptr);
  ASSERT_TRUE(r.seen);
  for (double v : {r.x, r.y, r.z, r.roll, r.pitch, r.yaw}) EXPECT_NEAR(v, 0.0, 1e-6);
  EXPECT_EQ(r.originSetAt, std::optional<std::string>("14:02:11"));

  // The camera 8 cm further back along its own axis: it moves along the origin's z (out of
  // the target, as a marker's z), its attitude unchanged.
  TruePose back = here;
  back.t += cv::Vec3d(0, 0, 8);
  r = aruco.Track(RenderCard(StandardCamera(), wall, back.R, back.t), nullptr);
  ASSERT_TRUE(r.seen);
  EXPECT_NEAR(r.x, 0.0, 0.3);
  EXPECT_NEAR(r.y, 0.0, 0.3);
  EXPECT_NEAR(r.z, 8.0, 0.3);
  for (double v : {r.roll, r.pitch, r.yaw}) EXPECT_NEAR(v, 0.0, 0.3);

  // Cleared, the values are in the map's frame again.
  aruco.SetOrigin(std::nullopt);
  r = aruco.Track(picture, nullptr);
  ExpectNear(r, here, 0.005, 0.5);
  EXPECT_FALSE(r.originSetAt.has_value());
}

TEST(Origin, OriginAtAnyPoseReadsZeroAtThatPose) {
  const double poses[][6] = {
      {0, 0, 30, 0, 0, 0}, {5, -3, 40, 170, -20, 30}, {-10, 8, -25, -45, 60, -150}};
  for (const auto& p : poses) {
    const cv::Vec3d position(p[0], p[1], p[2]);
    const PoseOrigin o = OriginAt(position, p[3], p[4], p[5], "");
    // The target pose that gives that camera pose.
    cv::Matx33d R = MarkerRotationForAttitude(p[3], p[4], p[5]);
    cv::Vec3d t = -(R * position);
    RelativeToOrigin(o, R, t);
    CameraPose rel = CameraPoseFromMarker(R, t);
    EXPECT_LT(cv::norm(rel.position), 1e-9);
    ASSERT_TRUE(rel.attitude.has_value());
    EXPECT_LT(cv::norm(*rel.attitude), 1e-7);
  }
}

TEST(Origin, KeptAsTextItReadsBackAndBadTextIsNoOrigin) {
  const PoseOrigin o = OriginAt({1.5, -2.25, 40}, 10, -20.5, 170, "14:02:11");
  EXPECT_EQ(OriginText(o), "1.5 -2.25 40 10 -20.5 170 14:02:11");
  EXPECT_EQ(OriginText(std::nullopt), "");
  std::optional<PoseOrigin> back = ParseOriginText(OriginText(o));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->setAt, "14:02:11");
  EXPECT_LT(cv::norm(back->rotation - o.rotation), 1e-12);
  EXPECT_EQ(back->centre, o.centre);
  for (const char* bad :
       {"", "1 2 3 4 5 6", "1 2 3 4 5 nan 14:02:11", "1 2 3 4 5 6 7 8", "1,5 2 3 4 5 6 14:02:11"}) {
    EXPECT_FALSE(ParseOriginText(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace cvpos
