// What keeps the window's additions going: printed lines into the messages panel, the readout
// and the plot from the measurement (the plot only while shown), the camera list and its
// switching of the frame loop's source.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "camera/frame_loop.h"
#include "fakes.h"
#include "ui/camera_list.h"
#include "ui/window_feeds.h"

namespace cvpos {
namespace {

using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestRig;
using Clock = std::chrono::steady_clock;

// Each test sets the measurement, the busy flag or the frame loop, calls Tick or Choose by hand,
// and reads the outcome back from the window's widgets and the printed lines. A source switch
// needs three steps in order: Choose asks for it, Step on the frame loop tries to open the source,
// and running events lets the feeds take in the answer, after which switching() is empty again.
// The tests without the fixture check the naming of lost trackers and the functions that build,
// fill and read the camera list.
class WindowFeedsTest : public ::testing::Test {
 protected:
  WindowFeedsTest() {
    // The started source is scripted with a 64x48 frame, a size by which the tests tell it from
    // the source switched to. What the loop prints goes through the same printer, so Printed finds
    // it too.
    t.frames = std::make_shared<FrameLoop>(
        [] {
          return std::make_unique<ScriptedSource>(
              std::vector<cv::Mat>{SolidFrame(64, 48, cv::Scalar(0, 0, 255))});
        },
        "scripted source", [this](const std::string& l) { t.printer.Print(l); });
    WindowFeeds::Options options;
    // Only a name here: the frames come from the scripted source above, whatever "0" would mean on
    // the machine.
    options.startedSource = "0";
    // The measurement is handed over as a function returning a reference, so a test can change m
    // at will and the next Tick reads the new state.
    feeds = new WindowFeeds(
        WindowFeeds::Services{t.printer, [this]() -> const Measurement& { return m; }, t.frames,
                              busy},
        w, options);
  }
  // Runs events until `done` holds (at most a few seconds).
  template <typename Done>
  bool RunUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met in the last round counts and a timeout
    // gives false.
    return done();
  }
  // Compares whole lines, at any place in the output; it says nothing about their order.
  bool Printed(const std::string& line) const {
    return std::find(t.lines.begin(), t.lines.end(), line) != t.lines.end();
  }

  TestRig t;
  Measurement m;
  BusyFlag busy;
  // Declared after t, m and busy and so destroyed before them: the feeds die with their parent
  // window while everything they read still exists.
  MainWindow w{"/nonexistent/favicon.ico"};
  WindowFeeds* feeds = nullptr;  // a child of the window
};

// One running CSRT tracker with dx 5 and no error, the starting point that tests alter; the
// readout shows it as "Tr.1  dx    5.0".
Measurement TrackingOne() {
  Measurement m;
  m.mode = Mode::Tracking;
  TrackerReading r;
  r.kind = "CSRT";
  r.dx = 5;
  r.running = true;
  r.everUpdated = true;
  m.trackers = {r};
  return m;
}

TEST_F(WindowFeedsTest, PrintedLinesReachThePanelAndStandardOutputStaysAsItWas) {
  t.printer.Print("Not valid port input");
  EXPECT_EQ(t.lines, std::vector<std::string>{"Not valid port input"});
  // The sink has the line as soon as Print returns, but the panel may need events to run first,
  // hence the wait.
  ASSERT_TRUE(RunUntil([&] { return w.messages()->count() == 1; }));
  EXPECT_TRUE(w.messages()->item(0)->text().endsWith("Not valid port input"));
  EXPECT_EQ(w.messages()->item(0)->data(Qt::UserRole).toString(), "fault");
}

// The panel rewords the tracker set's bare error line from the measurement: the third of three
// trackers has the error, so it reads "Tr.3 (MOSSE)". Eight equal lines become one row with a
// count of 8, and the telegram goes to its own label instead of the list.
TEST_F(WindowFeedsTest, TrackerFaultsNameTheTrackerInThePanelOnly) {
  TrackerReading ok = TrackingOne().trackers[0];
  TrackerReading mosse = ok;
  mosse.kind = "MOSSE";
  mosse.error = true;
  m = TrackingOne();
  m.trackers = {ok, ok, mosse};
  for (int i = 0; i < 8; ++i) t.printer.Print("Error update tracker");
  t.printer.Print("$TRACKX1.00Y2.00Z0.00W000E001#");
  // Brings the waiting lines into the panel at once, so the checks below need no event loop.
  w.messages()->Flush();
  // Standard output keeps the tracker set's own line.
  EXPECT_EQ(std::count(t.lines.begin(), t.lines.end(), "Error update tracker"), 8);
  ASSERT_EQ(w.messages()->count(), 1) << "the telegram is not listed";
  EXPECT_TRUE(w.messages()->item(0)->text().endsWith("Tr.3 (MOSSE) lost its target  \u00d78"))
      << w.messages()->item(0)->text().toStdString();
  EXPECT_EQ(w.lastTelegram()->text(), "$TRACKX1.00Y2.00Z0.00W000E001#");
  // Idle again: no stale telegram beside "UDP Output:".
  m = Measurement();
  // Replacing m alone changes no widget; the label follows at the next Tick.
  feeds->Tick(Clock::now());
  EXPECT_EQ(w.lastTelegram()->text(), "(empty datagrams while idle)");
  // The fault stays above the messages until read.
  ASSERT_EQ(w.pinnedFaults()->count(), 1);
  EXPECT_TRUE(w.pinnedFaults()->Texts()[0].endsWith("Tr.3 (MOSSE) lost its target  \u00d78"));
}

// Places count from 1 over all trackers, the good ones included: {good, lostMosse} gives "Tr.2",
// not "Tr.1". One lost tracker takes "its target", several "their target", and none gives an empty
// string.
TEST(NameLostTrackers, NamesEachLostTrackerByPlaceAndKind) {
  TrackerReading good;
  good.kind = "CSRT";
  TrackerReading lostCsrt = good;
  lostCsrt.error = true;
  TrackerReading lostMosse = lostCsrt;
  lostMosse.kind = "MOSSE";
  EXPECT_EQ(NameLostTrackers({}), "");
  EXPECT_EQ(NameLostTrackers({good, good}), "");
  EXPECT_EQ(NameLostTrackers({good, lostMosse}), "Tr.2 (MOSSE) lost its target");
  EXPECT_EQ(NameLostTrackers({lostCsrt, good, lostMosse}),
            "Tr.1 (CSRT), Tr.3 (MOSSE) lost their target");
}

TEST_F(WindowFeedsTest, ReadoutFollowsTheMeasurementAndTheHiddenPlotGetsNothing) {
  m = TrackingOne();
  // Later ticks get times computed from this one, 200 ms apart, so the test moves the clock on
  // without sleeping.
  const Clock::time_point now = Clock::now();
  feeds->Tick(now);
  EXPECT_TRUE(w.readout()->text().startsWith("Tr.1  dx    5.0"));
  EXPECT_FALSE(w.plotShown()->isChecked());
  EXPECT_EQ(w.plot()->appended(), 0) << "the plot is hidden: nothing appended";

  w.plotShown()->setChecked(true);
  feeds->Tick(now + std::chrono::milliseconds(200));
  // A single tick with one tracker appends three values.
  EXPECT_EQ(w.plot()->appended(), 3);

  w.plotShown()->setChecked(false);
  feeds->Tick(now + std::chrono::milliseconds(400));
  feeds->Tick(now + std::chrono::milliseconds(600));
  // Two more ticks passed while the plot was hidden, yet the count is still 3 and the series are
  // kept.
  EXPECT_EQ(w.plot()->appended(), 3);
  EXPECT_EQ(w.plot()->seriesCount(), 3) << "hiding it let go of what it drew";
}

TEST_F(WindowFeedsTest, CameraListLockedWhileMeasuring) {
  m.mode = Mode::Marker;
  feeds->Tick(Clock::now());
  EXPECT_FALSE(w.cameraList()->isEnabled());
  m.mode = Mode::Idle;
  feeds->Tick(Clock::now());
  EXPECT_TRUE(w.cameraList()->isEnabled());
  // A choice that slips through while measuring changes nothing.
  m.mode = Mode::Tracking;
  // The last Tick saw Idle and left the list enabled, so it is Choose itself that must look at the
  // mode and refuse.
  feeds->Choose("demo");
  EXPECT_EQ(feeds->switching(), "");
  EXPECT_EQ(feeds->source(), "0");
}

TEST_F(WindowFeedsTest, NoSwitchWhileARegionIsDrawn) {
  // The box belongs to the frame it is drawn on; another camera's frames would not fit it.
  busy.name = "region selection";
  feeds->Tick(Clock::now());
  EXPECT_FALSE(w.cameraList()->isEnabled());
  feeds->Choose("demo");
  // The busy flag's name is put into the refusal, so it has to read well after "wait until the".
  EXPECT_TRUE(Printed("Camera Source: wait until the region selection has ended"));
  EXPECT_EQ(feeds->switching(), "");
  EXPECT_EQ(feeds->source(), "0");
  // An empty name means not busy; the list is unlocked by the Tick that follows.
  busy.name.clear();
  feeds->Tick(Clock::now());
  EXPECT_TRUE(w.cameraList()->isEnabled());
}

TEST_F(WindowFeedsTest, ChoosingASourceSwitchesTheFrameLoopAndSaysSo) {
  // Only the first character is compared, because a machine with a camera at 0 shows its name
  // behind the number.
  EXPECT_EQ(w.cameraList()->currentText().toStdString().substr(0, 1), "0");
  ASSERT_TRUE(t.frames->Step());  // the started source delivers
  feeds->Tick(Clock::now());
  EXPECT_EQ(w.cameraInfo()->text(), "64x48");
  EXPECT_EQ(w.cameraInfo()->accessibleName(), "Camera delivers: 64x48");

  feeds->Choose("demo");
  EXPECT_TRUE(Printed("Camera: opening demo"));
  EXPECT_EQ(feeds->switching(), "demo");
  EXPECT_FALSE(w.cameraList()->isEnabled()) << "locked until the new source answers";
  ASSERT_TRUE(t.frames->Step());  // the loop's turn: opens the demo scene
  // Step has opened the source, but the feeds learn of it through events; until then switching()
  // still names "demo".
  ASSERT_TRUE(RunUntil([&] { return feeds->switching().empty(); }));
  EXPECT_TRUE(Printed("Camera: showing demo"));
  EXPECT_EQ(feeds->source(), "demo");
  EXPECT_EQ(w.cameraList()->currentText(), "demo");
  EXPECT_TRUE(w.cameraList()->isEnabled());
  // The scripted source delivers 64x48, so another size shows that the frames now come from the
  // new source.
  EXPECT_NE(t.frames->frameSize(), cv::Size(64, 48));
}

TEST_F(WindowFeedsTest, ASourceThatCannotOpenLeavesTheOldOneAndSaysWhy) {
  ASSERT_TRUE(t.frames->Step());
  const std::string bad = "/nonexistent/video.avi";
  w.cameraList()->setEditText(QString::fromStdString(bad));
  EXPECT_EQ(ChosenSource(w.cameraList()), bad) << "a typed text is the source";
  feeds->Choose(bad);
  // The turn that fails to open the new source returns false, but the loop goes on: the Step
  // further down delivers from the old source again.
  EXPECT_FALSE(t.frames->Step());
  ASSERT_TRUE(RunUntil([&] { return feeds->switching().empty(); }));
  EXPECT_TRUE(Printed("Camera: cannot switch to " + bad + " (it cannot be opened); 0 stays"));
  EXPECT_EQ(feeds->source(), "0");
  // The typed path is gone from the list, which shows the source in use once more.
  EXPECT_EQ(ChosenSource(w.cameraList()), "0");
  ASSERT_TRUE(t.frames->Step());
  EXPECT_EQ(t.frames->frameSize(), cv::Size(64, 48)) << "the old source still delivers";
  ASSERT_TRUE(RunUntil([&] { return w.messages()->count() >= 2; }));
  EXPECT_EQ(w.messages()->lines().back().kind, MessageKind::Fault);
}

// No source is listed twice: a started "0" takes the name of device 0, and a started "demo" comes
// first and is not repeated at the end. A started source that is no device, such as a file, is its
// own label.
TEST(CameraList, StartedSourceFirstThenDevicesThenDemo) {
  const std::vector<CaptureDevice> devices = {{0, "/dev/video0", "Integrated Camera"},
                                              {2, "/dev/video2", "USB Camera"}};
  auto labels = [](const std::vector<CameraChoice>& c) {
    std::vector<std::string> out;
    for (const auto& x : c) out.push_back(x.source + "=" + x.label);
    return out;
  };
  EXPECT_EQ(labels(CameraChoices("0", devices)),
            (std::vector<std::string>{"0=0 (Integrated Camera)", "2=2 (USB Camera)", "demo=demo"}));
  EXPECT_EQ(labels(CameraChoices("demo", devices)),
            (std::vector<std::string>{"demo=demo", "0=0 (Integrated Camera)", "2=2 (USB Camera)"}));
  EXPECT_EQ(labels(CameraChoices("/data/vtest.avi", {})),
            (std::vector<std::string>{"/data/vtest.avi=/data/vtest.avi", "demo=demo"}));

  QComboBox list;
  list.setEditable(true);
  FillCameraList(&list, CameraChoices("0", devices));
  EXPECT_EQ(list.currentIndex(), 0);
  EXPECT_EQ(list.currentText(), "0 (Integrated Camera)");
  EXPECT_EQ(ChosenSource(&list), "0");
  // What counts is the source behind the entry, not its position or label: entry 1 is device 2.
  list.setCurrentIndex(1);
  EXPECT_EQ(ChosenSource(&list), "2");
  // Typed text wins over the entry selected before, and the spaces around it are dropped.
  list.setEditText("  rtsp://cam/stream ");
  EXPECT_EQ(ChosenSource(&list), "rtsp://cam/stream");
}

TEST(CameraList, OnlyCaptureDevicesAreListed) {
  // Files named like devices that answer no V4L2 query are not cameras.
  char dir[] = "/tmp/cvpos-devXXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is a writable array and holds the
  // real path from here on.
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* n : {"video0", "video1", "videoX", "null"}) {
    std::string p = std::string(dir) + "/" + n;
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_TRUE(ListCaptureDevices(dir).empty());
  // rmdir removes only an empty directory, so the files go first.
  for (const char* n : {"video0", "video1", "videoX", "null"}) {
    std::remove((std::string(dir) + "/" + n).c_str());
  }
  rmdir(dir);
  // The real devices, if any, all claim to capture and come in order.
  std::vector<CaptureDevice> real = ListCaptureDevices();
  // Strictly rising, so a device listed twice would fail as well; with no device or just one there
  // is nothing to compare.
  for (size_t i = 1; i < real.size(); ++i) EXPECT_LT(real[i - 1].index, real[i].index);
  for (const auto& d : real) EXPECT_EQ(d.path, "/dev/video" + std::to_string(d.index));
}

}  // namespace
}  // namespace cvpos
