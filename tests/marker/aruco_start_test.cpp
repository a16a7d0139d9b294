// "Aruco Start" and the life of the marker tick: entries, dictionary list, calibration files,
// and the tick's end conditions, driven with fake timers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_file.h"
#include "fakes.h"
#include "marker/aruco.h"
#include "marker_scene.h"
#include "tracking/tracker.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestApp;

const char kMatrixText[] =
    "6.000000000000000000e+02,0.000000000000000000e+00,3.195000000000000000e+02\n"
    "0.000000000000000000e+00,6.000000000000000000e+02,2.395000000000000000e+02\n"
    "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n";
const char kDistortionText[] =
    "-1.000000000000000056e-01,5.000000000000000278e-02,0.000000000000000000e+00,"
    "0.000000000000000000e+00,0.000000000000000000e+00\n";

// Runs each test in a working directory of its own holding Calibration/ with good files.
class ArucoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("cvpos-marker-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Calibration");
    fs::current_path(dir_);
    WriteFile(kCameraMatrixFile, kMatrixText);
    WriteFile(kDistortionFile, kDistortionText);
    t.UseSource(std::make_unique<ScriptedSource>(
        std::vector<cv::Mat>{SolidFrame(640, 480, cv::Scalar(90, 90, 90))}));
    t.view.texts["entry_aruco_id"] = "1";
    t.view.texts["entry_aruco_size"] = "10";
    t.view.texts["aruco_lib_drop"] = "4x4_100";
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  Aruco& Estimator() { return *t.app.aList.at(0); }
  bool Started() const {
    return t.app.arucoRunning && t.app.aList.size() == 1 &&
           t.sched.PendingPeriods() == std::vector<int>{kArucoTickMs};
  }

  TestApp t;
  fs::path old_, dir_;
};

TEST_F(ArucoStartTest, EmptyEntriesFallBackToIdOneAndSizeTen) {
  t.view.texts["entry_aruco_id"] = "";
  t.view.texts["entry_aruco_size"] = "";
  Aruco_Click(t.app);
  EXPECT_EQ(t.lines,
            (std::vector<std::string>{"Invalid entry id", "Invalid entry size aruco marker"}));
  EXPECT_EQ(t.view.backgrounds["entry_aruco_id"], "pink");
  EXPECT_EQ(t.view.backgrounds["entry_aruco_size"], "pink");
  ASSERT_TRUE(Started());
  EXPECT_EQ(Estimator().id_to_find, 1);
  EXPECT_EQ(Estimator().marker_size, 10.0);
  // The first tick ran at once and showed its frame.
  EXPECT_EQ(t.view.pictures, 1);
  EXPECT_FALSE(Estimator().marking);
}

TEST_F(ArucoStartTest, EntriesAreReadAndCheckedAtEachStart) {
  struct Case {
    const char* id_text;
    const char* size_text;
    int id;
    double size;
    bool id_ok, size_ok;
  };
  const Case cases[] = {
      {" 7 ", " 12.5 ", 7, 12.5, true, true}, {"+3", "1e1", 3, 10.0, true, true},
      {"-2", "0.5", -2, 0.5, true, true},     {"1.5", "0", 1, 10.0, false, false},
      {"12abc", "-4", 1, 10.0, false, false}, {"99999999999", "nan", 1, 10.0, false, false},
      {"0x10", "inf", 1, 10.0, false, false}, {"4", "1e-60", 4, 10.0, true, false},
      {"5", "1e300", 5, 10.0, true, false},   {"6", "12 cm", 6, 10.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id_text + "\", size \"" + c.size_text + "\"");
    t.lines.clear();
    t.view.texts["entry_aruco_id"] = c.id_text;
    t.view.texts["entry_aruco_size"] = c.size_text;
    Aruco_Click(t.app);
    ASSERT_EQ(t.app.aList.size(), 1u);
    EXPECT_EQ(Estimator().id_to_find, c.id);
    EXPECT_EQ(Estimator().marker_size, c.size);
    EXPECT_EQ(t.view.backgrounds["entry_aruco_id"], c.id_ok ? "white" : "pink");
    EXPECT_EQ(t.view.backgrounds["entry_aruco_size"], c.size_ok ? "white" : "pink");
    std::vector<std::string> expected;
    if (!c.id_ok) expected.push_back("Invalid entry id");
    if (!c.size_ok) expected.push_back("Invalid entry size aruco marker");
    EXPECT_EQ(t.lines, expected);
  }
}

TEST_F(ArucoStartTest, DictionaryListChoosesTheDictionary) {
  struct Case {
    const char* text;
    const char* chosen;
    int marker_bits;
    int markers;
  };
  const Case cases[] = {{"4x4_100", "4x4_100", 4, 100},
                        {"5x5_100", "5x5_100", 5, 100},
                        {"Classic", "Classic", 5, 1024},
                        {"6x6_250", "4x4_100", 4, 100},
                        {"", "4x4_100", 4, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t.lines.clear();
    t.view.texts["aruco_lib_drop"] = c.text;
    Aruco_Click(t.app);
    ASSERT_EQ(t.app.aList.size(), 1u);
    EXPECT_EQ(Estimator().dictionary, c.chosen);
    EXPECT_EQ(Estimator().aruco_dict->markerSize, c.marker_bits);
    EXPECT_EQ(Estimator().aruco_dict->bytesList.rows, c.markers);
    bool known = std::string(c.text) == c.chosen;
    EXPECT_EQ(t.view.backgrounds["aruco_lib_drop"], known ? "white" : "pink");
    if (known) {
      EXPECT_TRUE(t.lines.empty());
    } else {
      EXPECT_EQ(t.lines, std::vector<std::string>{std::string("Invalid aruco dictionary \"") +
                                                  c.text + "\": using 4x4_100"});
    }
  }
}

TEST_F(ArucoStartTest, UsesTheCalibrationFiles) {
  Aruco_Click(t.app);
  ASSERT_TRUE(Started());
  EXPECT_EQ(Estimator().camera_matrix, cv::Matx33d(600, 0, 319.5, 0, 600, 239.5, 0, 0, 1));
  EXPECT_EQ(Estimator().camera_distortion, (std::vector<double>{-0.1, 0.05, 0, 0, 0}));
  EXPECT_EQ(Estimator().R_flip, cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1));

  // A calibration written between two starts is used by the second.
  cv::Mat K = (cv::Mat_<double>(3, 3) << 812.25, 0, 300, 0, 811.5, 250, 0, 0, 1);
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, K));
  ASSERT_TRUE(Write_calibration_file(kDistortionFile,
                                     (cv::Mat_<double>(1, 5) << 0.01, -0.02, 0.003, 0.004, 0.5)));
  std::shared_ptr<Aruco> first = t.app.aList.at(0);
  Aruco_Click(t.app);
  EXPECT_EQ(first->camera_matrix(0, 0), 600.0);
  EXPECT_EQ(Estimator().camera_matrix, cv::Matx33d(812.25, 0, 300, 0, 811.5, 250, 0, 0, 1));
  EXPECT_EQ(Estimator().camera_distortion, (std::vector<double>{0.01, -0.02, 0.003, 0.004, 0.5}));
}

TEST_F(ArucoStartTest, OtherModelsAndLayoutsOfTheDistortionAreAccepted) {
  const char* texts[] = {
      "1e-1\n2e-2\n0\n0\n1e-3\n",               // one value per line
      "1e-1,2e-2,0,0\r\n",                      // four, "\r\n"
      "1e-1,2e-2,0,0,0,1e-2,0,0\n",             // eight
      "1e-1,2e-2,0,0,0,0,0,0,0,0,0,0,0,0\n\n",  // fourteen, a blank line at the end
  };
  const size_t counts[] = {5, 4, 8, 14};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(texts[i]);
    WriteFile(kDistortionFile, texts[i]);
    Aruco_Click(t.app);
    ASSERT_TRUE(t.app.arucoRunning);
    EXPECT_EQ(Estimator().camera_distortion.size(), counts[i]);
    EXPECT_EQ(Estimator().camera_distortion[0], 0.1);
  }
}

// A calibration that cannot serve: one line naming the file and the fault, trackers stopped,
// marker mode off, no tick.
TEST_F(ArucoStartTest, BadCalibrationFilesKeepMarkerModeOff) {
  struct Case {
    const char* what;
    const char* matrix;      // nullptr: no file
    const char* distortion;  // nullptr: no file
    const char* file;
    const char* fault;
  };
  const Case cases[] = {
      {"no camera matrix", nullptr, kDistortionText, "cameraMatrix.txt", "cannot be read"},
      {"no distortion", kMatrixText, nullptr, "cameraDistortion.txt", "cannot be read"},
      {"a word", "600,0,319.5\n0,600,abc\n0,0,1\n", kDistortionText, "cameraMatrix.txt",
       "not a real number"},
      {"two lines", "600,0,319.5\n0,600,239.5\n", kDistortionText, "cameraMatrix.txt", "3 lines"},
      {"four columns", "600,0,319.5,0\n0,600,239.5,0\n0,0,1,0\n", kDistortionText,
       "cameraMatrix.txt", "3 lines of 3 values"},
      {"zero focal length", "0,0,319.5\n0,600,239.5\n0,0,1\n", kDistortionText, "cameraMatrix.txt",
       "focal lengths"},
      {"six coefficients", kMatrixText, "0,0,0,0,0,0\n", "cameraDistortion.txt",
       "6 distortion coefficients"},
      {"infinite", kMatrixText, "0,0,inf,0,0\n", "cameraDistortion.txt", "not a finite"},
      {"empty", kMatrixText, "", "cameraDistortion.txt", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kCameraMatrixFile);
    fs::remove(kDistortionFile);
    if (c.matrix) WriteFile(kCameraMatrixFile, c.matrix);
    if (c.distortion) WriteFile(kDistortionFile, c.distortion);
    // A tracking mode in progress is stopped first, as always.
    t.app.tList.push_back(std::make_shared<Tracker>(t.app, Tracker::Detached{}, "CSRT"));
    t.app.trackRunning = true;
    t.lines.clear();
    const int pictures = t.view.pictures;

    Aruco_Click(t.app);

    ASSERT_EQ(t.lines.size(), 1u);
    const std::string& line = t.lines[0];
    EXPECT_NE(line.find(std::string("./Calibration/") + c.file), std::string::npos) << line;
    EXPECT_NE(line.find(c.fault), std::string::npos) << line;
    EXPECT_NE(line.find("marker mode not started"), std::string::npos) << line;
    EXPECT_FALSE(t.app.arucoRunning);
    EXPECT_FALSE(t.app.trackRunning);
    EXPECT_TRUE(t.app.tList.empty());
    EXPECT_TRUE(t.app.aList.empty());
    EXPECT_EQ(t.sched.pending(), 0u);
    EXPECT_EQ(t.view.pictures, pictures);
  }
}

TEST_F(ArucoStartTest, TickRearmsEvery40msWhileMarkerModeLasts) {
  Aruco_Click(t.app);
  auto* source = static_cast<ScriptedSource*>(&t.app.cap->source());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(t.sched.PendingPeriods(), std::vector<int>{kArucoTickMs});
    t.sched.FireNext();
  }
  EXPECT_EQ(source->reads, 6);
  EXPECT_EQ(t.view.pictures, 6);
  EXPECT_EQ(t.sched.now(), 5 * kArucoTickMs);
}

TEST_F(ArucoStartTest, TickEndsAtItsFirstRunAfterTheModeEnds) {
  struct Case {
    const char* what;
    void (*end)(App&);
  };
  const Case cases[] = {
      {"Stop All",
       [](App& a) {
         a.aList.clear();
         a.arucoRunning = false;
       }},
      {"Start Tracker clears marker mode", [](App& a) { a.arucoRunning = false; }},
      {"a tracker runs", [](App& a) { a.trackRunning = true; }},
      {"no longer first in aList",
       [](App& a) {
         a.aList.insert(a.aList.begin(), std::make_shared<Aruco>(a, a.cap, ArucoSettings{}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestApp app;
    app.UseSource(std::make_unique<ScriptedSource>(
        std::vector<cv::Mat>{SolidFrame(64, 48, cv::Scalar(1, 2, 3))}));
    auto estimator = std::make_shared<Aruco>(app.app, app.app.cap, ArucoSettings{});
    app.app.arucoRunning = true;
    app.app.aList.push_back(estimator);
    estimator->Aruco_run();
    ASSERT_EQ(app.sched.pending(), 1u);
    c.end(app.app);
    app.sched.FireNext();
    EXPECT_EQ(app.sched.pending(), 0u);
    EXPECT_EQ(app.view.pictures, 1);  // the ending run shows nothing
  }
}

// Pressed twice before the button states catch up: the first estimator's chain ends, so one
// marker tick runs.
TEST_F(ArucoStartTest, SecondStartLeavesOneTick) {
  Aruco_Click(t.app);
  Aruco_Click(t.app);
  EXPECT_EQ(t.sched.pending(), 2u);
  t.sched.Advance(10 * kArucoTickMs);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{kArucoTickMs});
  EXPECT_EQ(t.app.aList.size(), 1u);
  // Two starts showed a picture each, then one per period.
  EXPECT_EQ(t.view.pictures, 2 + 10);
}

// OpenCV refusing the work (here a distortion of three coefficients, which no camera model
// takes) costs one line per run; the chain goes on and marking stays clear.
TEST_F(ArucoStartTest, FailingRunPrintsAndRearms) {
  ArucoSettings s;
  s.camera_matrix = testing::StandardCamera().K();
  s.camera_distortion = {0.1, 0.2, 0.3};
  testing::TruePose truth = testing::PoseFromAttitude(0, 0, 0, {0, 0, 26});
  cv::Mat picture = testing::RenderCard(
      testing::StandardCamera(),
      testing::MarkerCard(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), 1, 10, 2.5),
      truth.R, truth.t);
  TestApp app;
  app.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{picture}));
  auto estimator = std::make_shared<Aruco>(app.app, app.app.cap, s);
  estimator->marking = true;
  app.app.arucoRunning = true;
  app.app.aList.push_back(estimator);
  estimator->Aruco_run();
  app.sched.FireNext();
  ASSERT_EQ(app.lines.size(), 2u);
  EXPECT_EQ(app.lines[0].rfind("Aruco_run: ", 0), 0u) << app.lines[0];
  EXPECT_EQ(app.lines[0].find('\n'), std::string::npos);
  EXPECT_FALSE(estimator->marking);
  EXPECT_EQ(estimator->x, 0.0);
  EXPECT_EQ(app.sched.PendingPeriods(), std::vector<int>{kArucoTickMs});
}

}  // namespace
}  // namespace cvpos
