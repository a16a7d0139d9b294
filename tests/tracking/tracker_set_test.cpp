// The tracker set: a start from the three lists, updates on one frame per cycle, and the overlay.

#include "tracking/tracker_set.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fakes.h"
#include "scripted_tracker.h"
#include "tracking/colors.h"
#include "tracking/status_lines.h"

namespace cvpos {
namespace {

using testing::SolidFrame;
using testing::TrackerScript;

constexpr int kW = 640, kH = 480;
const cv::Rect kBox(200, 150, 64, 64);

// The Mat is moved in as a header, so the frame shares the caller's pixel buffer. The tests that
// compare data pointers rely on this.
Frame MakeFrame(cv::Mat image, long number) {
  Frame f;
  f.image = std::move(image);
  f.number = number;
  return f;
}

// The fixed seed gives equal pixels on each call, but in a new buffer, so two such frames look
// alike and still differ by address. The blur turns single-pixel noise into small patches that a
// real tracker can follow.
cv::Mat TexturedFrame() {
  cv::Mat f(kH, kW, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(f, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(f, f, cv::Size(5, 5), 0);
  return f;
}

// The place in kinds matters as well as the text: it decides the colour and the number in a
// printed line. "0" asks for no tracker in that place.
TrackingSettings Lists(const std::string& a, const std::string& b, const std::string& c,
                       const std::string& method = kMarkedObject) {
  TrackingSettings s;
  s.kinds = {a, b, c};
  s.deltaMethod = method;
  return s;
}

// A test picks its trackers by whether it calls Scripted(). Without that call the default set runs
// real OpenCV trackers and the script stays untouched. Scripted() assigns a new set, so it has to
// come before Start, or the trackers just started are lost.
class TrackerSetTest : public ::testing::Test {
 protected:
  // Every tracker of the set answers from the one script, in call order.
  void Scripted() { set = TrackerSet(testing::ScriptedFactory(script)); }
  // Reads drawn at the time of the call, so a test changes the start picture by assigning
  // drawn.image first.
  bool Start(const TrackingSettings& s, cv::Rect box = kBox) {
    return set.Start(s, box, drawn, print);
  }

  TrackerSet set;
  std::shared_ptr<TrackerScript> script = std::make_shared<TrackerScript>();
  Frame drawn = MakeFrame(TexturedFrame(), 7);
  std::vector<std::string> lines;
  PrintLine print = [this](const std::string& l) { lines.push_back(l); };
};

// The first list is "0", yet CSRT keeps Lime, the colour of the second list, while its index in
// the set closes up to 0. Colour follows the list, index follows the trackers made.
TEST_F(TrackerSetTest, ListsZeroCsrtMosseMakeTwoTrackersNamedByPosition) {
  ASSERT_TRUE(Start(Lists("0", "CSRT", "MOSSE")));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.at(0).kind(), "CSRT");
  EXPECT_EQ(set.at(0).color(), Colors::Lime);
  EXPECT_EQ(set.at(1).kind(), "MOSSE");
  EXPECT_EQ(set.at(1).color(), Colors::Yellow);
  for (size_t k = 0; k < set.size(); ++k) EXPECT_EQ(set.at(k).refBox(), cv::Rect2d(kBox));

  // The same pixels as the start picture, so the real trackers find their target where it was and
  // the first update succeeds.
  set.Update(MakeFrame(drawn.image, 8));
  std::vector<TrackerReading> r = set.Readings();
  ASSERT_EQ(r.size(), 2u);
  for (const TrackerReading& t : r) {
    EXPECT_TRUE(t.running) << t.kind;
    EXPECT_FALSE(t.error) << t.kind;
    EXPECT_TRUE(t.everUpdated) << t.kind;
  }
  // The number is the place among the readings, so CSRT from the second list is shown as Tr.1.
  // rfind from position 0 is a starts-with check; the coordinates after it come from real trackers
  // and are left open.
  EXPECT_EQ(StatusLineText(1, &r[0]).rfind("Tr.1:  CSRT \tx: ", 0), 0u);
  EXPECT_EQ(StatusLineText(2, &r[1]).rfind("Tr.2:  MOSSE \tx: ", 0), 0u);
  EXPECT_TRUE(lines.empty());
}

// Start returns false here without printing a line, so a caller cannot count on a message for each
// false.
TEST_F(TrackerSetTest, AllListsZeroBuildNothing) {
  EXPECT_FALSE(Start(Lists("0", "0", "0")));
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.Readings().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TrackerSetTest, AListNamingNoKindIsReportedAndTheOthersStart) {
  // An unknown kind costs just its own place: Start still returns true, the line names list 2, and
  // MOSSE keeps the colour of the third list.
  EXPECT_TRUE(Start(Lists("MEDIANFLOW", "KCF", "MOSSE")));
  EXPECT_EQ(lines, std::vector<std::string>{"Tracker 2: \"KCF\" is not a tracker kind "
                                            "(MEDIANFLOW, CSRT or MOSSE); no tracker made"});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.at(0).kind(), "MEDIANFLOW");
  EXPECT_EQ(set.at(0).color(), Colors::Aqua);
  EXPECT_EQ(set.at(1).kind(), "MOSSE");
  EXPECT_EQ(set.at(1).color(), Colors::Yellow);
}

// A tracker that cannot start abandons the whole start, also the trackers of an earlier start.
TEST_F(TrackerSetTest, ATrackerThatCannotStartAbandonsTheWholeStart) {
  struct Case {
    const char* name;
    TrackingSettings lists;
    cv::Mat picture;
    cv::Rect box;
    std::string line;
  };
  // In the second case MEDIANFLOW comes before the CSRT that refuses a box one pixel wide, so a
  // tracker already made has to be dropped again. The lines are compared by their beginning, since
  // text from OpenCV may follow the region.
  const Case cases[] = {
      {"no picture", Lists("MEDIANFLOW", "0", "0"), cv::Mat(), kBox, "Cannot read video file"},
      {"box refused by the second kind", Lists("MEDIANFLOW", "CSRT", "0"), TexturedFrame(),
       cv::Rect(100, 100, 1, 50), "Cannot start tracker CSRT on the region (100, 100, 1, 50)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // Gives the set a running tracker, so that its being empty after the failed start means the
    // earlier one went too.
    ASSERT_TRUE(Start(Lists("MOSSE", "0", "0")));
    drawn.image = c.picture;
    EXPECT_FALSE(Start(c.lists, c.box));
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.Readings().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line) << lines[0];
    // The first case leaves an empty picture behind, and the MOSSE start at the top of the next
    // round would fail on it.
    drawn.image = TexturedFrame();
  }
}

// The fault this mends: each tracker used to read a later frame of its own to start on.
TEST_F(TrackerSetTest, EveryTrackerStartsOnTheDrawnFrameAndUpdatesOnTheCycleFrame) {
  Scripted();
  ASSERT_TRUE(Start(Lists("MEDIANFLOW", "CSRT", "MOSSE")));
  // Equal addresses mean the three inits got the drawn picture itself, neither a copy nor another
  // frame.
  EXPECT_EQ(script->initFrames,
            std::vector<const uchar*>({drawn.image.data, drawn.image.data, drawn.image.data}));
  // The drawn frame has number 7, but a start is no update: the numbers stay 0 until the first
  // good one.
  EXPECT_EQ(set.LastFrameNumbers(), std::vector<long>({0, 0, 0}));

  // The jump from 9 to 12 shows that the number is taken from the frame and not counted up per
  // cycle.
  for (long n : {8L, 9L, 12L}) {
    Frame f = MakeFrame(TexturedFrame(), n);
    // The trackers share one queue and each update takes one answer from its front, so a cycle
    // needs as many answers as there are trackers.
    for (int k = 0; k < 3; ++k) script->updates.push_back({true, cv::Rect2d(kBox), false});
    // The fake appends to this list on each call; without clearing, the second cycle would be
    // compared against six addresses.
    script->updateFrames.clear();
    set.Update(f);
    EXPECT_EQ(set.LastFrameNumbers(), std::vector<long>({n, n, n}));
    EXPECT_EQ(script->updateFrames,
              std::vector<const uchar*>({f.image.data, f.image.data, f.image.data}));
  }
}

// The log's trN_frame: a tracker that lost its target stays at the frame of its last good
// update while the others move on.
TEST_F(TrackerSetTest, AFailedUpdateKeepsTheFrameOfTheLastGoodOne) {
  Scripted();
  ASSERT_TRUE(Start(Lists("MEDIANFLOW", "0", "MOSSE")));
  // Each row builds on the one before. After frame 8 the first tracker still has 0, having had no
  // good update; frame 9 moves it to 9 while the second stays at 8; frame 10 fails for both and
  // changes nothing; frame 11 brings both to 11.
  struct Step {
    long frame;
    bool firstOk, secondOk;
    std::vector<long> numbers;
  } steps[] = {
      {8, false, true, {0, 8}},
      {9, true, false, {9, 8}},
      {10, false, false, {9, 8}},
      {11, true, true, {11, 11}},
  };
  for (const Step& s : steps) {
    // The first answer goes to MEDIANFLOW and the second to MOSSE; the "0" list between them takes
    // none.
    script->updates.push_back({s.firstOk, cv::Rect2d(kBox), false});
    script->updates.push_back({s.secondOk, cv::Rect2d(kBox), false});
    set.Update(MakeFrame(drawn.image, s.frame));
    EXPECT_EQ(set.LastFrameNumbers(), s.numbers) << "frame " << s.frame;
    std::vector<TrackerReading> r = set.Readings();
    EXPECT_EQ(r[0].frame, s.numbers[0]);
    EXPECT_EQ(r[1].frame, s.numbers[1]);
  }
}

TEST_F(TrackerSetTest, AnEmptyCycleFrameIsAFailedUpdateForEveryTracker) {
  Scripted();
  ASSERT_TRUE(Start(Lists("MEDIANFLOW", "MOSSE", "0")));
  set.Update(MakeFrame(cv::Mat(), 9));
  for (const TrackerReading& r : set.Readings()) EXPECT_TRUE(r.error) << r.kind;
  // The error flag alone would not prove this, because an empty script also answers "failed". The
  // call count shows that the empty picture never reached the trackers.
  EXPECT_EQ(script->updateCalls, 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(TrackerSetTest, WarningsGoToTheTrackerNamedAndLatch) {
  Scripted();
  ASSERT_TRUE(Start(Lists("MEDIANFLOW", "0", "MOSSE")));
  // The index is that of the set, counted from 0 without the "0" list, so 1 is MOSSE. The warning
  // is set before a good update to show that success does not clear it.
  set.SetWarning(1);
  set.SetWarning(5);  // no such tracker
  script->updates.push_back({true, cv::Rect2d(kBox), false});
  script->updates.push_back({true, cv::Rect2d(kBox), false});
  set.Update(MakeFrame(drawn.image, 8));
  std::vector<TrackerReading> r = set.Readings();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FALSE(r[0].warning);
  EXPECT_TRUE(r[1].warning);
}

TEST_F(TrackerSetTest, StopDropsEveryTrackerAndAStartReplacesTheRunningOnes) {
  Scripted();
  ASSERT_TRUE(Start(Lists("MEDIANFLOW", "MOSSE", "0")));
  // Started while two trackers run: one tracker afterwards means the new start replaces them and
  // does not add to them.
  ASSERT_TRUE(Start(Lists("0", "0", "CSRT")));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.at(0).kind(), "CSRT");

  set.Stop();
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.Readings().empty());
  EXPECT_TRUE(set.LastFrameNumbers().empty());
  set.Update(MakeFrame(drawn.image, 8));
  EXPECT_EQ(script->updateCalls, 0);
}

// Overlays. The trackers start on a box whose reference is (100, 100)-(200, 180), centre
// (150, 140), and their first update puts the current box at (300, 250)-(400, 330).
class OverlayTest : public TrackerSetTest {
 protected:
  // The two boxes have the same size and do not overlap, so a probed edge pixel belongs to one of
  // them without doubt.
  static inline const cv::Rect kRef{100, 100, 100, 80};
  static inline const cv::Rect kNow{300, 250, 100, 80};

  // Gives one answer per tracker, in list order, and runs a single cycle. The ASSERT leaves this
  // helper but not the test that called it.
  void Run(const TrackingSettings& lists, std::vector<bool> updates) {
    Scripted();
    ASSERT_TRUE(Start(lists, kRef));
    for (bool ok : updates) script->updates.push_back({ok, cv::Rect2d(kNow), false});
    set.Update(MakeFrame(drawn.image, 8));
  }
  // Mat::at takes the row first, hence y before x.
  static cv::Vec3b Px(const cv::Mat& f, int x, int y) { return f.at<cv::Vec3b>(y, x); }
  static cv::Vec3b Bgr(cv::Scalar s) {
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
  }
  // Pixels of exactly this colour inside a rectangle of the frame.
  static int CountColour(const cv::Mat& f, cv::Rect r, cv::Scalar colour) {
    // inRange includes both bounds, so equal bounds keep exact matches only. The tests ask for
    // more than 20 such pixels instead of an exact count, because the number depends on how the
    // font is drawn.
    cv::Mat mask;
    cv::inRange(f(r), colour, colour, mask);
    return cv::countNonZero(mask);
  }

  // Separate from the picture the trackers work on, and black, so a pixel in an overlay colour was
  // put there by the drawing.
  cv::Mat frame = SolidFrame(kW, kH, {0, 0, 0});
};

TEST_F(OverlayTest, DrawsReferenceCurrentBoxCentreKindAndSetpoint) {
  Run(Lists("CSRT", "0", "0"), {true});
  set.DrawOverlays(frame, print);
  EXPECT_EQ(Px(frame, 150, 100), Bgr(Colors::Red));    // reference box, top edge
  EXPECT_EQ(Px(frame, 150, 101), Bgr(Colors::Red));    // thickness 2
  EXPECT_EQ(Px(frame, 150, 120), cv::Vec3b(0, 0, 0));  // inside stays clear
  EXPECT_EQ(Px(frame, 350, 250), Bgr(Colors::Aqua));   // current box, thickness 1
  EXPECT_EQ(Px(frame, 350, 251), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(Px(frame, 150, 140), Bgr(Colors::Red));  // reference centre dot
  // putText takes the baseline, here y = 25, and the letters rise above it, so the searched strip
  // runs from y = 10 to 27. The kind has its baseline at 50 and its strip starts at 35.
  EXPECT_GT(CountColour(frame, cv::Rect(28, 10, 100, 18), Colors::Red), 20);  // "Setpoint"
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 60, 18), Colors::Aqua), 20);  // kind at j=50
  EXPECT_FALSE(set.Readings()[0].error);
  EXPECT_TRUE(lines.empty());
}

// The overlay is exactly these OpenCV calls, line types 1 and 3 included.
TEST_F(OverlayTest, ThreeTrackersDrawExactlyTheOverlayPixels) {
  Run(Lists("MEDIANFLOW", "CSRT", "MOSSE"), {true, true, true});
  cv::Mat want = frame.clone();
  int j = 50;
  for (auto [kind, colour] :
       {std::pair{"MEDIANFLOW", Colors::Aqua}, std::pair{"CSRT", Colors::Lime},
        std::pair{"MOSSE", Colors::Yellow}}) {
    // The order of the calls shows in the result. The three current boxes coincide, so the last
    // colour, Yellow, is what remains of them, while the kinds stand on their own lines at 50, 75
    // and 100.
    cv::rectangle(want, {100, 100}, {200, 180}, Colors::Red, 2, 1);
    cv::rectangle(want, {300, 250}, {400, 330}, colour, 1);
    cv::rectangle(want, {150, 140}, {150, 140}, Colors::Red, 2, 3);
    cv::putText(want, kind, {30, j}, cv::FONT_HERSHEY_SIMPLEX, 0.6, colour, 1);
    cv::putText(want, "Setpoint", {30, 25}, cv::FONT_HERSHEY_SIMPLEX, 0.6, Colors::Red, 1);
    j += 25;
  }
  set.DrawOverlays(frame, print);
  // The infinity norm is the largest difference in any channel of any pixel, so 0 means identical
  // pictures.
  EXPECT_EQ(cv::norm(frame, want, cv::NORM_INF), 0.0);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 140, 18), Colors::Aqua), 20);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 60, 140, 18), Colors::Lime), 20);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 85, 140, 18), Colors::Yellow), 20);
  EXPECT_TRUE(lines.empty());
}

TEST_F(OverlayTest, NothingIsDrawnWithoutTrackers) {
  cv::Mat before = frame.clone();
  set.DrawOverlays(frame, print);
  // The first drawing had a set never started; this one starts and stops a tracker before drawing
  // again. Both go onto the same frame, so the one comparison below covers both.
  Run(Lists("CSRT", "0", "0"), {true});
  set.Stop();
  set.DrawOverlays(frame, print);
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
  EXPECT_TRUE(lines.empty());
}

// The first tracker's first update failed: its reference box is drawn, the line is printed,
// and the second tracker's kind takes j = 50.
TEST_F(OverlayTest, ATrackerWithoutCornersFailsAloneAndDoesNotMoveTheTextLine) {
  Run(Lists("CSRT", "MOSSE", "0"), {false, true});
  ASSERT_TRUE(set.Readings()[0].error);
  ASSERT_FALSE(set.Readings()[1].error);

  set.DrawOverlays(frame, print);
  EXPECT_EQ(Px(frame, 150, 100), Bgr(Colors::Red));
  EXPECT_EQ(lines, std::vector<std::string>{"Error update tracker"});
  EXPECT_TRUE(set.Readings()[0].error);
  EXPECT_FALSE(set.Readings()[1].error);
  EXPECT_EQ(CountColour(frame, cv::Rect(28, 35, 80, 18), Colors::Aqua), 0);
  EXPECT_GT(CountColour(frame, cv::Rect(28, 35, 80, 18), Colors::Lime), 20);
  // This strip belongs to baseline 75, where MOSSE would stand if the failed tracker had used up a
  // text line.
  EXPECT_EQ(CountColour(frame, cv::Rect(28, 60, 80, 18), Colors::Lime), 0);
}

// Drawing before any update: under "Marked object" the reference box is drawn and then the
// missing corners fail; under "Senter screen" nothing can be drawn at all. Either way the
// readings (what the telegram and the log send) are what they were.
TEST_F(OverlayTest, BeforeTheFirstUpdateEveryTrackerFailsToDraw) {
  for (const std::string& method : {kMarkedObject, kSenterScreen}) {
    SCOPED_TRACE(method);
    lines.clear();
    frame.setTo(cv::Scalar::all(0));
    // Replaces the set, so the second method starts with trackers that have had no update.
    Scripted();
    ASSERT_TRUE(Start(Lists("CSRT", "MOSSE", "0", method), kRef));
    set.DrawOverlays(frame, print);
    // One line per tracker: the first failure does not keep the second tracker from being tried.
    EXPECT_EQ(lines, std::vector<std::string>(2, "Error update tracker"));
    for (const TrackerReading& r : set.Readings()) EXPECT_FALSE(r.error) << r.kind;
    // Compares two truths: the red edge must be there under "Marked object" and must be absent
    // under the other method.
    EXPECT_EQ(Px(frame, 150, 100) == Bgr(Colors::Red), method == kMarkedObject);
    EXPECT_EQ(CountColour(frame, cv::Rect(28, 10, 100, 18), Colors::Red), 0);  // no "Setpoint"
  }
}

}  // namespace
}  // namespace cvpos
