// The shell's pieces without a display: button states, the displayed picture and the error
// boundary.

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/button_states.h"
#include "engine/display_picture.h"
#include "util/guard.h"
#include "fakes.h"

namespace cvpos {
namespace {

using testing::FakeScheduler;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestRig;

TEST(ButtonStates, FollowTheMode) {
  struct {
    Mode mode;
    ButtonStates want;
  } cases[] = {
      {Mode::Idle, {false, true, true, true}},
      {Mode::Tracking, {true, false, false, false}},
      {Mode::Marker, {true, false, false, false}},
  };
  // The lambda below holds a reference to this copy of the row, and each row gets its own rig, so
  // no button state carries over from one mode to the next.
  for (auto c : cases) {
    TestRig t;
    // The states are set during this call already: the clock is not advanced before they are
    // checked.
    Button_controll(t.sched, t.view, t.printer, [&c] { return c.mode; });
    EXPECT_EQ(t.view.enabled["button_stop_all"], c.want.stopAll);
    EXPECT_EQ(t.view.enabled["button_start_multiple"], c.want.startTracker);
    EXPECT_EQ(t.view.enabled["button_aruco"], c.want.arucoStart);
    EXPECT_EQ(t.view.enabled["button_calibrate"], c.want.calibrate);
    // "Quit" and "Connect" are never touched.
    EXPECT_EQ(t.view.enabled.count("button_quit"), 0u);
    // count() looks a name up without adding it, whereas the [] used above would create the very
    // entry that must be absent.
    EXPECT_EQ(t.view.enabled.count("button_connect"), 0u);
  }
}

TEST(ButtonStates, ChangeOnlyAtTheNextRun) {
  TestRig t;
  Mode mode = Mode::Idle;
  Button_controll(t.sched, t.view, t.printer, [&mode] { return mode; });
  // The first run has already happened inside the call, and it left one timer of 600 ms for the
  // next.
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{600});
  mode = Mode::Tracking;  // a mode change between runs
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  // 599 ms is the last moment before the run is due and the one further millisecond below reaches
  // 600, so the pair pins the period from both sides.
  t.sched.Advance(599);
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  t.sched.Advance(1);
  EXPECT_TRUE(t.view.enabled["button_stop_all"]);
  EXPECT_FALSE(t.view.enabled["button_start_multiple"]);
  mode = Mode::Idle;  // "Stop All"
  t.sched.Advance(600);
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  EXPECT_TRUE(t.view.enabled["button_calibrate"]);
  EXPECT_EQ(t.sched.pending(), 1u);  // one chain, never two
}

TEST(Display, StretchesToExactly1024x720InQtsNativeLayout) {
  // Left half blue, right half red: stretched, not letterboxed, four bytes a pixel.
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  // Width grows by 1.6 and height by 1.5. Keeping the proportions would give 960x720 with bars of
  // 32 pixels at the left and right, which the corner points below would hit. The colour edge
  // moves from column 320 to 512, so columns 500 and 524 keep 12 pixels away from the blended
  // zone.
  frame(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat shown;
  MakeDisplayPicture(frame, shown);
  ASSERT_EQ(shown.size(), cv::Size(1024, 720));
  ASSERT_EQ(shown.type(), CV_8UC4);
  for (cv::Point p : {cv::Point(0, 0), cv::Point(500, 0), cv::Point(0, 719), cv::Point(500, 360)}) {
    EXPECT_EQ(shown.at<cv::Vec4b>(p), cv::Vec4b(255, 0, 0, 255)) << p;  // blue
  }
  for (cv::Point p : {cv::Point(1023, 0), cv::Point(524, 719), cv::Point(1023, 719)}) {
    EXPECT_EQ(shown.at<cv::Vec4b>(p), cv::Vec4b(0, 0, 255, 255)) << p;  // red
  }
}

TEST(Guard, TurnsExceptionsIntoOneLine) {
  TestRig t;
  EXPECT_TRUE(Guarded(t.printer, "Task", [] {}));
  // The line break and the double space each become one space and the final break goes, which
  // gives "a b c" below.
  EXPECT_FALSE(Guarded(t.printer, "Task", [] { throw std::runtime_error("a\nb  c\n"); }));
  EXPECT_FALSE(Guarded(t.printer, "Task", [] { CV_Error(cv::Error::StsBadArg, "bad box"); }));
  // An int has no what() to quote, so the line falls back to a fixed text.
  EXPECT_FALSE(Guarded(t.printer, "Task", [] { throw 42; }));
  // Four calls but three lines: the task that succeeded prints nothing.
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0], "Task: a b c");
  EXPECT_NE(t.lines[1].find("bad box"), std::string::npos);
  EXPECT_EQ(t.lines[1].find('\n'), std::string::npos);
  EXPECT_EQ(t.lines[2], "Task: unknown failure");
}

}  // namespace
}  // namespace cvpos
