// One tracker on frames handed to it: offsets of both delta methods, truncation, failed
// updates, stopping, and the ways a start can fail.

#include "tracking/tracker.h"

#include <memory>

#include <gtest/gtest.h>

#include "fakes.h"
#include "scripted_tracker.h"
#include "tracking/colors.h"

namespace cvpos {
namespace {

using testing::SolidFrame;
using testing::TrackerScript;

constexpr int kW = 640, kH = 480;
// The odd sizes put the centre on a half pixel, 60 + 20.5 = 80.5 and 40 + 30.5 = 70.5, so
// truncation shows in the expected values 80 and 70.
const cv::Rect kBox(60, 40, 41, 61);

// Puts the offsets in one vector so that a single check compares them exactly and a failure prints
// all three.
std::vector<double> Offsets(const Tracker& t) {
  return {t.dx(), t.dy(), t.dz()};
}

// A test queues answers with Answer and AnswerThrow, builds a tracker with Make, and each Update
// that reaches OpenCV takes the front answer. Answers can be queued before or after Make, but must
// be there before the Update that needs them.
class TrackerTest : public ::testing::Test {
 protected:
  // Uses script and first as they are at the call, so a test replaces them beforehand. A failing
  // constructor throws straight through to the test. The print callback refers to the fixture, so
  // the tracker must not outlive it.
  std::unique_ptr<Tracker> Make(const std::string& method = kMarkedObject,
                                const std::string& kind = "CSRT", cv::Rect box = kBox) {
    return std::make_unique<Tracker>(kind, box, first, method, Colors::Aqua,
                                     testing::ScriptedFactory(script),
                                     [this](const std::string& l) { lines.push_back(l); });
  }
  void Answer(cv::Rect2d box, bool ok = true) { script->updates.push_back({ok, box, false}); }
  // The fake removes the answer before it throws, so a throw uses up one entry like a normal
  // answer does.
  void AnswerThrow() { script->updates.push_back({false, {}, true}); }

  std::shared_ptr<TrackerScript> script = std::make_shared<TrackerScript>();
  cv::Mat first = SolidFrame(kW, kH, {10, 20, 30});
  // Has its own buffer and colour, so the recorded address tells an update on this picture from
  // one on first.
  cv::Mat later = SolidFrame(kW, kH, {40, 50, 60});
  std::vector<std::string> lines;
};

// The worked example: frame 640x480, box (60, 40, 41, 61), later update (70.4, 30, 41, 59.5).
struct MethodCase {
  std::string method;
  cv::Point refP1, refP2, refCentre;
  double dx, dy, dz;
};

class WorkedExample : public TrackerTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(WorkedExample, OffsetsCornersAndReference) {
  const MethodCase& c = GetParam();
  // x runs from 70.4 to 111.4 and y from 30 to 89.5, which gives the corners (70, 30) and (111,
  // 89). The centre (90.9, 59.75) becomes (90, 59).
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make(c.method);
  EXPECT_TRUE(tr->Update(later));

  EXPECT_FALSE(tr->error());
  const Tracker::Marks& m = tr->marks();
  EXPECT_EQ(m.p1, cv::Point(70, 30));
  EXPECT_EQ(m.p2, cv::Point(111, 89));
  EXPECT_EQ(tr->centre(), cv::Point(90, 59));
  EXPECT_EQ(m.refP1, c.refP1);
  EXPECT_EQ(m.refP2, c.refP2);
  // Both points are the same centre, so a rectangle drawn between them is a dot.
  EXPECT_EQ(m.cRefP1, c.refCentre);
  EXPECT_EQ(m.cRefP2, c.refCentre);
  EXPECT_EQ(Offsets(*tr), std::vector<double>({c.dx, c.dy, c.dz}));
  EXPECT_EQ(tr->refBox(), cv::Rect2d(kBox));
  EXPECT_TRUE(lines.empty());
}

// The two methods have opposite signs. Marked: dx = 80 - 90 = -10 and dy = 59 - 70 = -11. Senter:
// dx = 90 - 320 = -230 and dy = 240 - 59 = 181. In both, dz = 61 - 59.5 = 1.5, the start height
// minus the current one, not truncated. The Senter reference box has the start size around (320,
// 240): 299.5 to 340.5 and 209.5 to 270.5, truncated.
INSTANTIATE_TEST_SUITE_P(
    Tracker, WorkedExample,
    ::testing::Values(
        // Reference centre (80.5, 70.5) truncated to (80, 70).
        MethodCase{kMarkedObject, {60, 40}, {101, 101}, {80, 70}, -10.0, -11.0, 1.5},
        MethodCase{kSenterScreen, {299, 209}, {340, 270}, {320, 240}, -230.0, 181.0, 1.5}),
    [](const auto& info) { return info.param.method == kMarkedObject ? "Marked" : "Senter"; });

// Before any update only "Marked object" has a reference box to draw; nothing else is marked.
TEST_F(TrackerTest, BeforeTheFirstUpdateOnlyTheMarkedReferenceExists) {
  auto marked = Make(kMarkedObject);
  EXPECT_EQ(marked->marks().refP1, cv::Point(60, 40));
  EXPECT_FALSE(marked->marks().p1.has_value());
  EXPECT_FALSE(marked->marks().cRefP1.has_value());
  EXPECT_FALSE(marked->centre().has_value());

  auto senter = Make(kSenterScreen);
  EXPECT_FALSE(senter->marks().refP1.has_value());
  EXPECT_FALSE(senter->marks().cRefP1.has_value());

  for (const Tracker* t : {marked.get(), senter.get()}) {
    TrackerReading r = t->Reading();
    EXPECT_EQ(r.kind, "CSRT");
    EXPECT_TRUE(r.running);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.warning);
    // Tells offsets that are 0 because nothing was measured from a measured 0.
    EXPECT_FALSE(r.everUpdated);
    EXPECT_EQ(std::vector<double>({r.dx, r.dy, r.dz}), std::vector<double>({0.0, 0.0, 0.0}));
  }
}

// The frame centre comes from the picture the tracker started on, not from later frames.
TEST_F(TrackerTest, SenterScreenTakesTheCentreOfTheFirstPicture) {
  // The odd size gives 400.5 and 300.5, truncated to (400, 300). The centre of the later picture
  // would be (320, 240), so the two sources cannot be confused.
  first = SolidFrame(801, 601, {});
  Answer(cv::Rect2d(kBox));
  auto tr = Make(kSenterScreen);
  tr->Update(later);  // 640x480
  EXPECT_EQ(tr->marks().cRefP1, cv::Point(400, 300));
  EXPECT_EQ(Offsets(*tr), std::vector<double>({80.0 - 400.0, 300.0 - 70.0, 0.0}));
}

// Corner points and centres truncate toward zero, also for negative coordinates.
TEST_F(TrackerTest, CornersAndCentresTruncateTowardZero) {
  struct Case {
    cv::Rect2d box;
    cv::Point p1, p2;
    int cx, cy;
  };
  // In the third case the box centre is 10.5 + 2.5 = 13, while the middle of the truncated corners
  // 10 and 15 would give 12: the centre comes from the untruncated box. In the last case rounding
  // down would give -1 for the first corner, where truncation gives 0.
  const Case cases[] = {
      {{-3.7, 10.0, 20.0, 20.0}, {-3, 10}, {16, 30}, 6, 20},
      {{-17.5, -30.2, 20.0, 10.0}, {-17, -30}, {2, -20}, -7, -25},  // centre x -7.5 gives -7
      {{10.5, 20.5, 5.0, 5.0}, {10, 20}, {15, 25}, 13, 23},
      {{-0.4, -0.9, 0.6, 0.8}, {0, 0}, {0, 0}, 0, 0},
  };
  // One tracker serves all cases, since offsets are measured from the start box and not from the
  // previous update.
  auto tr = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box);
    Answer(c.box);
    ASSERT_TRUE(tr->Update(later));
    EXPECT_EQ(tr->marks().p1, c.p1);
    EXPECT_EQ(tr->marks().p2, c.p2);
    EXPECT_EQ(tr->centre(), cv::Point(c.cx, c.cy));
    EXPECT_EQ(Offsets(*tr), std::vector<double>({80.0 - c.cx, c.cy - 70.0, 61.0 - c.box.height}));
  }
}

TEST_F(TrackerTest, UnmovedBoxGivesZeroOrTheDistanceFromTheFrameCentre) {
  Answer(cv::Rect2d(kBox));
  auto marked = Make(kMarkedObject);
  marked->Update(later);
  EXPECT_EQ(Offsets(*marked), std::vector<double>({0.0, 0.0, 0.0}));

  // Queued after the first tracker has used its own answer, because both trackers draw on the same
  // script.
  Answer(cv::Rect2d(kBox));
  auto senter = Make(kSenterScreen);
  senter->Update(later);
  EXPECT_EQ(Offsets(*senter), std::vector<double>({80.0 - 320.0, 240.0 - 70.0, 0.0}));
}

TEST_F(TrackerTest, FailedUpdateKeepsOffsetsAndTheNextSuccessClearsError) {
  Answer({70.4, 30.0, 41.0, 59.5});
  // The fake writes this box even though it answers false, so the checks below show that the box
  // of a failed update is not taken over.
  Answer({500.0, 400.0, 10.0, 10.0}, /*ok=*/false);
  Answer({50.0, 50.0, 41.0, 61.0});
  auto tr = Make();
  ASSERT_TRUE(tr->Update(later));

  EXPECT_FALSE(tr->Update(later));
  EXPECT_TRUE(tr->error());
  EXPECT_TRUE(tr->Reading().error);
  EXPECT_TRUE(tr->Reading().everUpdated);
  EXPECT_EQ(Offsets(*tr), std::vector<double>({-10.0, -11.0, 1.5}));
  EXPECT_EQ(tr->marks().p1, cv::Point(70, 30));
  EXPECT_EQ(tr->centre(), cv::Point(90, 59));

  EXPECT_TRUE(tr->Update(later));
  EXPECT_FALSE(tr->error());
  // The box (50, 50, 41, 61) has its centre at (70.5, 80.5), so dx = 80 - 70 and dy = 80 - 70. The
  // height is that of the start, so dz is 0.
  EXPECT_EQ(Offsets(*tr), std::vector<double>({10.0, 10.0, 0.0}));
  EXPECT_TRUE(lines.empty());  // a plain failed update prints nothing
}

TEST_F(TrackerTest, FirstUpdateFailingLeavesNoCurrentCornersOrCentrePoints) {
  Answer({}, /*ok=*/false);
  auto tr = Make();
  tr->Update(later);
  EXPECT_TRUE(tr->error());
  // A failed update does not count as an update, so the points below stay without a value and the
  // offsets keep their initial 0.
  EXPECT_FALSE(tr->Reading().everUpdated);
  EXPECT_FALSE(tr->marks().p1.has_value());
  EXPECT_FALSE(tr->marks().p2.has_value());
  EXPECT_FALSE(tr->marks().cRefP1.has_value());
  EXPECT_FALSE(tr->centre().has_value());
  EXPECT_EQ(Offsets(*tr), std::vector<double>({0.0, 0.0, 0.0}));
}

TEST_F(TrackerTest, EmptyFrameCountsAsFailedUpdateWithoutCallingOpenCv) {
  Answer({70.4, 30.0, 41.0, 59.5});
  Answer({50.0, 50.0, 41.0, 61.0});
  auto tr = Make();
  tr->Update(later);
  EXPECT_FALSE(tr->Update(cv::Mat()));
  EXPECT_TRUE(tr->error());
  // The empty picture used up no answer. The second one is still at the front and gives dx = 10 on
  // the next real update.
  EXPECT_EQ(script->updateCalls, 1);
  EXPECT_EQ(tr->dx(), -10.0);

  EXPECT_TRUE(tr->Update(later));
  EXPECT_EQ(script->updateCalls, 2);
  EXPECT_EQ(tr->dx(), 10.0);
  for (const uchar* f : script->updateFrames) EXPECT_EQ(f, later.data);
  EXPECT_TRUE(lines.empty());
}

// The answers make two runs of failures with one success between them. The two throws in a row
// print one line, the success ends that run, and the last throw prints the second line.
TEST_F(TrackerTest, UpdateThatThrowsIsAFailedUpdateReportedOncePerRun) {
  AnswerThrow();
  AnswerThrow();
  Answer({60.0, 40.0, 41.0, 61.0});
  AnswerThrow();
  auto tr = Make();
  EXPECT_FALSE(tr->Update(later));
  EXPECT_TRUE(tr->error());
  EXPECT_FALSE(tr->Update(later));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Tracker CSRT: update failed: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("scripted update failure"), std::string::npos) << lines[0];
  // The text of a cv::Exception can hold line breaks, which would split the operator's message
  // over several lines.
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_TRUE(tr->Update(later));
  EXPECT_FALSE(tr->error());
  EXPECT_FALSE(tr->Update(later));
  EXPECT_EQ(lines.size(), 2u);  // a new run of failures is reported again
  EXPECT_TRUE(tr->running());
}

TEST_F(TrackerTest, AStoppedTrackerIgnoresUpdates) {
  Answer({70.4, 30.0, 41.0, 59.5});
  // Stays in the queue. If the stopped tracker took it, the centre x would be 20 and dx would
  // become 60 instead of staying at -10.
  Answer({0.0, 0.0, 41.0, 61.0});
  auto tr = Make();
  tr->Update(later);
  tr->Stop_tracker();
  EXPECT_FALSE(tr->running());
  EXPECT_FALSE(tr->Reading().running);
  EXPECT_FALSE(tr->Update(later));
  EXPECT_EQ(script->updateCalls, 1);
  EXPECT_EQ(tr->dx(), -10.0);
  // Refusing an update after a stop returns false but is no tracking error, unlike an empty
  // picture.
  EXPECT_FALSE(tr->error());
}

TEST_F(TrackerTest, TheWarningLatchesAcrossUpdates) {
  Answer({70.4, 30.0, 41.0, 59.5});
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make();
  tr->Update(later);
  tr->SetWarning();
  EXPECT_TRUE(tr->Reading().warning);
  tr->Update(later);
  EXPECT_FALSE(tr->Reading().error);
  EXPECT_TRUE(tr->Reading().warning);
}

TEST_F(TrackerTest, UnknownDeltaMethodIsReportedAndLeavesOffsetsAtZero) {
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make("Sideways", "MOSSE");
  // Checked before the first Update, so the line comes from the construction. An unknown method
  // does not stop the start: the tracker follows its object and sets its corners, and just the
  // offsets stay at 0.
  EXPECT_EQ(lines,
            std::vector<std::string>{
                "Delta method \"Sideways\" is not known: tracker MOSSE keeps its offsets at 0"});
  EXPECT_TRUE(tr->Update(later));
  EXPECT_FALSE(tr->error());
  EXPECT_EQ(tr->marks().p1, cv::Point(70, 30));
  EXPECT_EQ(Offsets(*tr), std::vector<double>({0.0, 0.0, 0.0}));
}

TEST_F(TrackerTest, InitialisesOnTheFrameItIsGiven) {
  auto tr = Make();
  ASSERT_EQ(script->initFrames.size(), 1u);
  // The address shows that init got the caller's pixels and not a copy.
  EXPECT_EQ(script->initFrames[0], first.data);
  EXPECT_EQ(tr->kind(), "CSRT");
  EXPECT_EQ(tr->color(), Colors::Aqua);
  EXPECT_EQ(tr->deltaMethod(), kMarkedObject);
}

// Every way a construction fails gives the one line for the operator and no tracker.
TEST_F(TrackerTest, ConstructionFailuresThrowTheLineToPrint) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string kind;
    std::string line;
    bool exact;
  };
  // The last case is not exact because OpenCV's own text follows the colon, and that includes
  // details of where the error was raised.
  const Case cases[] = {
      {"unknown kind", [] {}, "KCF", "\"KCF\" is not a tracker kind (MEDIANFLOW, CSRT or MOSSE)",
       true},
      {"no picture", [&] { first = cv::Mat(); }, "CSRT", "Cannot read video file", true},
      {"init refused", [&] { script->initOk = false; }, "MOSSE",
       "Cannot start tracker MOSSE on the region (60, 40, 41, 61)", true},
      {"init throws", [&] { script->initRaises = true; }, "MEDIANFLOW",
       "Cannot start tracker MEDIANFLOW on the region (60, 40, 41, 61): ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a new script and picture, so a refused init or an empty picture does
    // not carry over. arrange must run after this reset and before Make.
    script = std::make_shared<TrackerScript>();
    first = SolidFrame(kW, kH, {});
    c.arrange();
    try {
      Make(kMarkedObject, c.kind);
      ADD_FAILURE() << "no exception";
    } catch (const TrackerStartError& e) {
      const std::string what = e.what();
      if (c.exact) {
        EXPECT_EQ(what, c.line);
      } else {
        EXPECT_EQ(what.substr(0, c.line.size()), c.line) << what;
        EXPECT_NE(what.find("scripted init failure"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      }
    }
  }
  // The constructor hands its text over in the exception and does not print it, which leaves the
  // printing to the caller and avoids a double line.
  EXPECT_TRUE(lines.empty());
}

TEST(TrackerKinds, EachKindMakesItsOpenCvTracker) {
  // dynamicCast gives an empty pointer for another class, so each check covers the type and not
  // just that a tracker was made.
  EXPECT_TRUE(CreateLegacyTracker("MEDIANFLOW").dynamicCast<cv::legacy::TrackerMedianFlow>());
  EXPECT_TRUE(CreateLegacyTracker("MOSSE").dynamicCast<cv::legacy::TrackerMOSSE>());
  EXPECT_TRUE(CreateLegacyTracker("CSRT").dynamicCast<cv::legacy::TrackerCSRT>());
  // Kinds match by exact text: lower case or a trailing space is enough to be unknown, and "0" is
  // no kind either.
  for (const char* other : {"0", "csrt", "CSRT ", "KCF", ""}) {
    EXPECT_FALSE(CreateLegacyTracker(other)) << other;
    EXPECT_FALSE(IsTrackerKind(other)) << other;
  }
}

// A real CSRT refuses a box too thin for it, and the start fails with the box named.
TEST(TrackerKinds, ARealTrackerRefusingTheBoxFailsTheStart) {
  cv::Mat f(kH, kW, CV_8UC3);
  cv::randu(f, 0, 255);
  try {
    // Without a factory argument the tracker is a real OpenCV one. The box lies well inside the
    // 640x480 picture, so its width of 1 is what gets refused.
    Tracker t("CSRT", cv::Rect(100, 100, 1, 50), f, kMarkedObject, Colors::Lime);
    ADD_FAILURE() << "CSRT started on a box one pixel wide";
  } catch (const TrackerStartError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("Cannot start tracker CSRT on the region (100, 100, 1, 50)", 0),
        0u)
        << e.what();
  }
}

}  // namespace
}  // namespace cvpos
