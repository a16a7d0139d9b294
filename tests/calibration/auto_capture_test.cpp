/*
 * Checks the rule that decides when a calibration view is taken automatically, on computed corner
 * grids instead of pictures. DecideCapture works from its arguments alone: the detections, oldest
 * first, and the Coverage of the views taken so far give a verdict with the measured motion and
 * distance. AutoCapture adds the memory, keeping the detections from one Consider call to the
 * next. The Coverage stays with the caller, who must add each taken view to it, or a board at rest
 * would be taken again.
 */
#include "calibration/auto_capture.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

namespace cvpos {

// This stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace
// of its argument type, and CaptureVerdict belongs to cvpos.
void PrintTo(CaptureVerdict v, std::ostream* os) {
  // The enum value is the index, so the names must keep the order of the enumerators, and a new
  // verdict needs an entry here.
  static const char* const names[] = {"NoBoard", "Moving", "TooClose", "Take"};
  *os << names[static_cast<int>(v)];
}

namespace {

// 6 corners across and 9 down make 54 points for a complete board.
const cv::Size kPattern(6, 9);
const cv::Size kPicture(640, 480);

// Inner corners of a face-on board, shifted by `shift` pixels to the right.
std::vector<cv::Point2f> Board(double shift, cv::Size pattern = kPattern) {
  std::vector<cv::Point2f> corners;
  for (int r = 0; r < pattern.height; ++r) {
    for (int c = 0; c < pattern.width; ++c) {
      // Unshifted, the corners span x 250 to 350 and y 120 to 280. The largest shift used here,
      // 250, ends at x 600, still inside the 640 pixel picture.
      corners.emplace_back(static_cast<float>(250 + shift + 20 * c),
                           static_cast<float>(120 + 20 * r));
    }
  }
  return corners;
}

// NaN is unequal even to itself, so this mark has to be recognised with std::isnan and not with
// ==.
constexpr double kLost = NAN;  // a detection that found no board

struct DecisionCase {
  const char* name;
  // Per detection, oldest first: the board's shift in pixels, or kLost.
  std::vector<double> shifts;
  // Views taken, each the current view moved by this much along X.
  std::vector<double> taken;
  CaptureVerdict expected;
};

// Failure messages then show the case's name instead of the raw bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

class DecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTest, TakesOnlySteadyNewViews) {
  const DecisionCase& c = GetParam();
  std::vector<std::vector<cv::Point2f>> detections;
  for (double s : c.shifts)
    detections.push_back(std::isnan(s) ? std::vector<cv::Point2f>{} : Board(s));
  Coverage coverage;
  // The taken views are derived from the current one, so there must be a current one: with no
  // shifts back() would be undefined, and a lost board has no corners to compute from.
  if (!c.shifts.empty() && !std::isnan(c.shifts.back())) {
    ViewParameters current = ComputeViewParameters(Board(c.shifts.back()), kPattern, kPicture);
    for (double dx : c.taken) {
      ViewParameters v = current;
      // Only x differs from the current view, so the table steers the distance with one number:
      // 0.15 stays under the limit of 0.2 and 0.3 passes it. In OneOfManyNear the view at -0.1
      // decides, however far the other two are.
      v.x += dx;
      coverage.Add(v);
    }
  }
  CaptureDecision d = DecideCapture(detections, kPattern, kPicture, coverage);
  EXPECT_EQ(d.verdict, c.expected);
}

// Defaults: five detections in a row, 3 pixels of movement, a distance above 0.2.
INSTANTIATE_TEST_SUITE_P(
    Table, DecisionTest,
    ::testing::Values(
        DecisionCase{"NoDetectionYet", {}, {}, CaptureVerdict::NoBoard},
        DecisionCase{"LostNow", {0, 0, 0, 0, kLost}, {}, CaptureVerdict::NoBoard},
        DecisionCase{"TooFewDetections", {0, 0, 0, 0}, {}, CaptureVerdict::Moving},
        DecisionCase{"LostInBetween", {0, kLost, 0, 0, 0}, {}, CaptureVerdict::Moving},
        DecisionCase{"SteadyFirstView", {0, 0, 0, 0, 0}, {}, CaptureVerdict::Take},
        DecisionCase{"JitterWithinLimit", {0, 1, -1, 2.5, 0}, {}, CaptureVerdict::Take},
        // One pixel per detection, four from the oldest to the current one.
        DecisionCase{"SlowDriftAddsUp", {0, 1, 2, 3, 4}, {}, CaptureVerdict::Moving},
        DecisionCase{"JustMoved", {0, 0, 0, 0, 10}, {}, CaptureVerdict::Moving},
        DecisionCase{"OlderMotionForgotten", {40, kLost, 0, 0, 0, 0, 0}, {}, CaptureVerdict::Take},
        DecisionCase{"SameViewTaken", {0, 0, 0, 0, 0}, {0}, CaptureVerdict::TooClose},
        DecisionCase{"NearViewTaken", {0, 0, 0, 0, 0}, {0.15}, CaptureVerdict::TooClose},
        DecisionCase{"FarViewsTaken", {0, 0, 0, 0, 0}, {0.3, -0.5}, CaptureVerdict::Take},
        DecisionCase{"OneOfManyNear", {0, 0, 0, 0, 0}, {0.6, -0.1, 0.4}, CaptureVerdict::TooClose}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecideCaptureTest, ReportsMotionDistanceAndTheView) {
  Coverage coverage;
  coverage.Add(ComputeViewParameters(Board(200), kPattern, kPicture));
  // The current board is 2 pixels from the oldest ones and 1 from its neighbour. The reported
  // motion is the larger figure, still within the limit of 3.
  std::vector<std::vector<cv::Point2f>> detections = {Board(0), Board(0), Board(0), Board(1),
                                                      Board(2)};
  CaptureDecision d = DecideCapture(detections, kPattern, kPicture, coverage);
  EXPECT_EQ(d.verdict, CaptureVerdict::Take);
  EXPECT_NEAR(d.motionPx, 2.0, 1e-4);
  ViewParameters expected = ComputeViewParameters(Board(2), kPattern, kPicture);
  EXPECT_NEAR(d.view.x, expected.x, 1e-12);
  // The distance must belong to the newest detection, at shift 2, measured against the view stored
  // at shift 200.
  EXPECT_NEAR(d.nearestDistance, coverage.NearestDistance(expected), 1e-12);
  EXPECT_GT(d.nearestDistance, 0.2);
}

TEST(DecideCaptureTest, ABoardOfAnotherPatternIsNotFound) {
  // Five equal detections rule out motion as the reason. Each has 5 x 9 = 45 corners where the
  // pattern asks for 54.
  std::vector<std::vector<cv::Point2f>> detections(5, Board(0, {5, 9}));
  EXPECT_EQ(DecideCapture(detections, kPattern, kPicture, Coverage()).verdict,
            CaptureVerdict::NoBoard);
}

TEST(DecideCaptureTest, SettingsChangeTheLimits) {
  AutoCaptureSettings strict;
  strict.steadyDetections = 3;
  strict.maxMotionPx = 0.5;
  strict.minDistance = 0.5;
  Coverage coverage;
  ViewParameters v = ComputeViewParameters(Board(0), kPattern, kPicture);
  // A distance of 0.3 would pass the default limit of 0.2 but not the 0.5 set above.
  v.x += 0.3;
  coverage.Add(v);
  std::vector<std::vector<cv::Point2f>> three = {Board(0), Board(0), Board(0)};
  // The last board lies exactly on the first, so only the middle one, 1 pixel off, can break the
  // 0.5 pixel limit. Comparing just the oldest and the newest would miss it.
  std::vector<std::vector<cv::Point2f>> jitter = {Board(0), Board(1), Board(0)};
  EXPECT_EQ(DecideCapture(three, kPattern, kPicture, coverage, strict).verdict,
            CaptureVerdict::TooClose);
  EXPECT_EQ(DecideCapture(jitter, kPattern, kPicture, Coverage(), strict).verdict,
            CaptureVerdict::Moving);
  EXPECT_EQ(DecideCapture(three, kPattern, kPicture, Coverage(), strict).verdict,
            CaptureVerdict::Take);
}

TEST(AutoCaptureTest, TakesOnceThenWaitsForANewView) {
  AutoCapture capture(kPattern);
  Coverage taken;
  std::vector<CaptureVerdict> verdicts;
  // Plays the caller's part: the view is added only after Consider has judged it, so it counts
  // from the next detection on.
  auto step = [&](std::vector<cv::Point2f> corners) {
    CaptureDecision d = capture.Consider(corners, kPicture, taken);
    if (d.verdict == CaptureVerdict::Take) taken.Add(d.view);
    verdicts.push_back(d.verdict);
  };
  // Four detections are too few, the fifth is taken, and the sixth finds that same view already
  // covered.
  for (int i = 0; i < 6; ++i) step(Board(0));
  // The lost board breaks the steady run, so the new place again needs five detections of its own
  // before the second Take.
  step({});
  for (int i = 0; i < 5; ++i) step(Board(250));  // the board moved to the right edge
  using V = CaptureVerdict;
  EXPECT_EQ(verdicts,
            (std::vector<V>{V::Moving, V::Moving, V::Moving, V::Moving, V::Take, V::TooClose,
                            V::NoBoard, V::Moving, V::Moving, V::Moving, V::Moving, V::Take}));
  EXPECT_EQ(taken.Count(), 2);

  capture.Reset();
  // The board has not moved and the Coverage is empty, so Moving can only mean that Reset dropped
  // the earlier detections.
  EXPECT_EQ(capture.Consider(Board(250), kPicture, Coverage()).verdict, V::Moving);
}

}  // namespace
}  // namespace cvpos
