// The tracker set: "Start Tracker" with its refusals, "Stop All", and the overlay.

#include "tracking/tracker_set.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fakes.h"
#include "tracking/colors.h"
#include "tracking/status_lines.h"
#include "tracking/tracker.h"

namespace cvpos {
namespace {

using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestApp;

constexpr int kW = 640, kH = 480;
const cv::Rect kBox(200, 150, 64, 64);

cv::Mat TexturedFrame() {
  cv::Mat f(kH, kW, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(f, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(f, f, cv::Size(5, 5), 0);
  return f;
}

class TrackerSetTest : public ::testing::Test {
 protected:
  TrackerSetTest() {
    t.view.texts["delta_drop"] = kMarkedObject;
    Lists("MEDIANFLOW", "0", "0");
    UseFrames({TexturedFrame()});
    t.app.selectRegion = [this](const cv::Mat& frame) {
      ++selections;
      busyDuringSelection = t.app.busy;
      selectedOn = frame.size();
      return box;
    };
  }
  void Lists(const std::string& a, const std::string& b, const std::string& c) {
    t.view.texts["tracker_drop_1"] = a;
    t.view.texts["tracker_drop_2"] = b;
    t.view.texts["tracker_drop_3"] = c;
  }
  ScriptedSource* UseFrames(std::vector<cv::Mat> frames, bool opened = true) {
    auto s = std::make_unique<ScriptedSource>(std::move(frames), opened);
    ScriptedSource* raw = s.get();
    t.UseSource(std::move(s));
    return raw;
  }
  // Nothing was started and the system is idle.
  void ExpectIdle() {
    EXPECT_TRUE(t.app.tList.empty());
    EXPECT_FALSE(t.app.trackRunning);
    EXPECT_FALSE(t.app.arucoRunning);
  }

  TestApp t;
  cv::Rect box = kBox;
  int selections = 0;
  std::string busyDuringSelection;
  cv::Size selectedOn;
};

TEST_F(TrackerSetTest, ListsZeroCsrtMosseMakeTwoTrackersNamedByPosition) {
  Lists("0", "CSRT", "MOSSE");
  t.app.arucoRunning = true;
  Click_multi_start(t.app);

  ASSERT_EQ(t.app.tList.size(), 2u);
  const Tracker& first = *t.app.tList[0];
  const Tracker& second = *t.app.tList[1];
  EXPECT_EQ(first.tracker_type, "CSRT");
  EXPECT_EQ(first.color, Colors::Lime);
  EXPECT_EQ(second.tracker_type, "MOSSE");
  EXPECT_EQ(second.color, Colors::Yellow);
  for (const auto& tr : t.app.tList) {
    EXPECT_TRUE(tr->tracker_running);
    EXPECT_EQ(tr->refBox, cv::Rect2d(kBox));
    EXPECT_TRUE(tr->p1.has_value()) << tr->tracker_type << " made no first tick";
  }
  EXPECT_TRUE(t.app.trackRunning);
  EXPECT_FALSE(t.app.arucoRunning);
  EXPECT_EQ(selections, 1);
  EXPECT_EQ(selectedOn, cv::Size(kW, kH));

  Update_statusbar(t.app);
  EXPECT_EQ(t.view.texts["statusbar_1"].rfind("Tr.1:  CSRT \tx: ", 0), 0u)
      << t.view.texts["statusbar_1"];
  EXPECT_EQ(t.view.texts["statusbar_2"].rfind("Tr.2:  MOSSE \tx: ", 0), 0u);
  EXPECT_EQ(t.view.texts["statusbar_3"], "Tr.3");
}

TEST_F(TrackerSetTest, AllListsZeroStillSelectsAndClearsMarkerModeButBuildsNothing) {
  Lists("0", "0", "0");
  t.app.arucoRunning = true;
  Click_multi_start(t.app);
  EXPECT_EQ(selections, 1);
  ExpectIdle();
  EXPECT_TRUE(t.lines.empty());
}

TEST_F(TrackerSetTest, AListNamingNoKindIsReportedAndTheOthersStart) {
  Lists("MEDIANFLOW", "KCF", "MOSSE");
  Click_multi_start(t.app);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_NE(t.lines[0].find("\"KCF\""), std::string::npos) << t.lines[0];
  ASSERT_EQ(t.app.tList.size(), 2u);
  EXPECT_EQ(t.app.tList[0]->tracker_type, "MEDIANFLOW");
  EXPECT_EQ(t.app.tList[1]->tracker_type, "MOSSE");
  EXPECT_EQ(t.app.tList[1]->color, Colors::Yellow);
  EXPECT_TRUE(t.app.trackRunning);
}

TEST_F(TrackerSetTest, NoRegionOrNoPictureStartsNothingWithOneLine) {
  struct Case {
    const char* name;
    cv::Rect box;
    bool readable;
    const char* line;
  };
  const Case cases[] = {
      {"cancelled", cv::Rect(), true, "Start Tracker: no region selected; nothing started"},
      {"zero width", cv::Rect(10, 10, 0, 40), true,
       "Start Tracker: no region selected; nothing started"},
      {"no picture", kBox, false,
       "Start Tracker: no camera picture to select a region on; nothing started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.lines.clear();
    selections = 0;
    box = c.box;
    UseFrames({c.readable ? TexturedFrame() : cv::Mat()});
    t.app.arucoRunning = true;
    Click_multi_start(t.app);
    ExpectIdle();
    EXPECT_EQ(selections, c.readable ? 1 : 0);
    ASSERT_FALSE(t.lines.empty());
    EXPECT_EQ(t.lines.back(), c.line);
    EXPECT_TRUE(t.app.busy.empty());
  }
}

TEST_F(TrackerSetTest, ASecondStartWhileTrackersRunIsRefused) {
  Lists("MEDIANFLOW", "MOSSE", "0");
  Click_multi_start(t.app);
  ASSERT_EQ(t.app.tList.size(), 2u);
  auto first = t.app.tList[0];

  Click_multi_start(t.app);
  EXPECT_EQ(t.app.tList.size(), 2u);
  EXPECT_EQ(t.app.tList[0], first);
  EXPECT_EQ(selections, 1);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0], "Start Tracker: trackers are already running; press \"Stop All\" first");
  // Each tracker still has exactly one tick chain.
  auto periods = t.sched.PendingPeriods();
  EXPECT_EQ(std::count(periods.begin(), periods.end(), 100), 2);
}

// A tracker that cannot start abandons the whole start: earlier trackers of the press are
// dropped, and the program keeps running idle.
TEST_F(TrackerSetTest, ATrackerThatCannotStartAbandonsTheWholeStart) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  };
  const cv::Mat f = TexturedFrame();
  const Case cases[] = {
      {"first frame unreadable",
       [&] {
         Lists("MEDIANFLOW", "0", "0");
         UseFrames({f, cv::Mat()});  // the selection reads, the tracker cannot
       },
       "Cannot read video file"},
      {"box refused by the second kind",
       [&] {
         Lists("MEDIANFLOW", "CSRT", "0");
         box = cv::Rect(100, 100, 1, 50);  // too thin for CSRT
       },
       "Cannot start tracker CSRT on the region (100, 100, 1, 50)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.lines.clear();
    box = kBox;
    UseFrames({f});
    c.arrange();
    Click_multi_start(t.app);
    ExpectIdle();
    // The capture reports its own outage; the start adds exactly its one line.
    ASSERT_FALSE(t.lines.empty());
    EXPECT_EQ(t.lines.back().substr(0, c.line.size()), c.line) << t.lines.back();
    EXPECT_EQ(std::count_if(t.lines.begin(), t.lines.end(),
                            [](const std::string& l) { return l.rfind("Camera:", 0) != 0; }),
              1);
    auto periods = t.sched.PendingPeriods();
    EXPECT_EQ(std::count(periods.begin(), periods.end(), 100), 0) << "a tick was armed";
  }
}

TEST_F(TrackerSetTest, SelectionNamesItselfBusyAndClearsItOnEveryPath) {
  Click_multi_start(t.app);
  EXPECT_EQ(busyDuringSelection, "region selection");
  EXPECT_TRUE(t.app.busy.empty());

  Stop_all_trackers(t.app);
  t.app.selectRegion = [](const cv::Mat&) -> cv::Rect { throw std::runtime_error("gone"); };
  EXPECT_THROW(Click_multi_start(t.app), std::runtime_error);
  EXPECT_TRUE(t.app.busy.empty());
}

TEST_F(TrackerSetTest, NewRoiGivesTheSelectedBoxOrNothing) {
  EXPECT_EQ(New_ROI(t.app), kBox);
  UseFrames({cv::Mat()});
  EXPECT_EQ(New_ROI(t.app), cv::Rect());
}

TEST_F(TrackerSetTest, StopAllStopsEveryTrackerAndClearsBothModes) {
  Lists("MEDIANFLOW", "MOSSE", "0");
  Click_multi_start(t.app);
  std::vector<std::shared_ptr<Tracker>> was = t.app.tList;
  t.app.aList.push_back(nullptr);

  Stop_all_trackers(t.app);
  EXPECT_TRUE(t.app.tList.empty());
  EXPECT_TRUE(t.app.aList.empty());
  EXPECT_FALSE(t.app.trackRunning);
  EXPECT_FALSE(t.app.arucoRunning);
  for (const auto& tr : was) EXPECT_FALSE(tr->tracker_running);

  // The pending ticks end their chains and leave tracking mode off.
  t.sched.Advance(200);
  EXPECT_FALSE(t.app.trackRunning);
  auto periods = t.sched.PendingPeriods();
  EXPECT_EQ(std::count(periods.begin(), periods.end(), 100), 0);

  Update_statusbar(t.app);
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1");
  EXPECT_EQ(t.view.texts["statusbar_2"], "Tr.2");
  EXPECT_EQ(t.view.texts["statusbar_3"], "Tr.3");

  // With nothing running, "Stop All" still clears the markers and both flags.
  t.app.aList.push_back(nullptr);
  t.app.arucoRunning = true;
  Stop_all_trackers(t.app);
  EXPECT_TRUE(t.app.aList.empty());
  EXPECT_FALSE(t.app.arucoRunning);
}

// Overlays, drawn from tracker fields alone.
class OverlayTest : public ::testing::Test {
 protected:
  std::shared_ptr<Tracker> Add(const std::string& kind, cv::Scalar color, bool running = true) {
    auto tr = std::make_shared<Tracker>(t.app, Tracker::Detached{}, kind, color);
    tr->tracker_running = running;
    tr->refP1 = cv::Point(100, 100);
    tr->refP2 = cv::Point(200, 180);
    tr->p1 = cv::Point(300, 250);
    tr->p2 = cv::Point(400, 330);
    tr->cRefP1 = tr->cRefP2 = cv::Point(150, 140);
    t.app.tList.push_back(tr);
    return tr;
  }
  static cv::Vec3b Px(const cv::Mat& f, int x, int y) { return f.at<cv::Vec3b>(y, x); }
  static cv::Vec3b Bgr(cv::Scalar s) {
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
  }
  // Pixels of exactly this colour inside a rectangle of the frame.
  static int CountColour(const cv::Mat& f, cv::Rect r, cv::Scalar colour) {
    cv::Mat mask;
    cv::inRange(f(r), colour, colour, mask);
    return cv::countNonZero(mask);
  }

  TestApp t;
  cv::Mat frame = SolidFrame(kW, kH, {0, 0, 0});
};

TEST_F(OverlayTest, DrawsReferenceCurrentBoxCentreKindAndSetpoint) {
  Add("CSRT", Colors::Aqua);
  DrawTrackerOverlays(t.app, frame);
  EXPECT_EQ(Px(frame, 150, 100), Bgr(Colors::Red));    // reference box, top edge
  EXPECT_EQ(Px(frame, 150, 101), Bgr(Colors::Red));    // thickness 2
  EXPECT_EQ(Px(frame, 150, 120), cv::Vec3b(0, 0, 0));  // inside stays clear
  EXPECT_EQ(Px(frame, 350, 250), Bgr(Colors::Aqua));   // current box, thickness 1
  EXPECT_EQ(Px(frame, 350, 251), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(Px(frame, 150, 140), Bgr(Colors::Red));  // reference centre dot
  EXPECT_GT(CountColour(frame, cv::Rect(28, 10, 100, 18), Colors::Red), 20);  // "Setpoint"
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 60, 18), Colors::Aqua), 20);  // kind at j=50
  EXPECT_FALSE(t.app.tList[0]->error);
  EXPECT_TRUE(t.lines.empty());
}

TEST_F(OverlayTest, StoppedTrackersAreSkippedAndNothingIsDrawnWithoutRunningOnes) {
  Add("CSRT", Colors::Aqua, /*running=*/false);
  cv::Mat before = frame.clone();
  DrawTrackerOverlays(t.app, frame);
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);

  Add("MOSSE", Colors::Lime);
  DrawTrackerOverlays(t.app, frame);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 80, 18), Colors::Lime), 20);  // j stayed 50
}

// The first tracker's first update failed: its reference box is drawn, the line is printed,
// its error set, and the second tracker's kind takes j = 50.
TEST_F(OverlayTest, ATrackerWithoutCornersFailsAloneAndDoesNotMoveTheTextLine) {
  auto broken = Add("CSRT", Colors::Aqua);
  broken->p1.reset();
  broken->p2.reset();
  broken->cRefP1.reset();
  broken->cRefP2.reset();
  auto fine = Add("MOSSE", Colors::Lime);
  fine->refP1 = cv::Point(400, 50);
  fine->refP2 = cv::Point(450, 90);

  DrawTrackerOverlays(t.app, frame);
  EXPECT_EQ(Px(frame, 150, 100), Bgr(Colors::Red));  // drawn before the failure
  EXPECT_EQ(t.lines, std::vector<std::string>{"Error update tracker"});
  EXPECT_TRUE(broken->error);
  EXPECT_FALSE(fine->error);
  EXPECT_EQ(CountColour(frame, cv::Rect(28, 35, 80, 18), Colors::Aqua), 0);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 80, 18), Colors::Lime), 20);
  EXPECT_EQ(CountColour(frame, cv::Rect(28, 60, 80, 18), Colors::Lime), 0);
}

TEST_F(OverlayTest, ThreeTrackersListTheirKindsOneUnderTheOther) {
  Add("MEDIANFLOW", Colors::Aqua);
  Add("CSRT", Colors::Lime);
  Add("MOSSE", Colors::Yellow);
  DrawTrackerOverlays(t.app, frame);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 140, 18), Colors::Aqua), 20);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 60, 140, 18), Colors::Lime), 20);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 85, 140, 18), Colors::Yellow), 20);
  EXPECT_TRUE(t.lines.empty());
}

}  // namespace
}  // namespace cvpos
