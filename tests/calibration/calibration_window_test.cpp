/*
 * Tests drive the calibration window through its named widgets while a scripted camera, a
 * hand-fired scheduler and a working folder stand around it. A camera picture moves in two
 * separate steps: Next makes the frame loop read it, and firing the scheduler makes the preview
 * show it, so a test decides what the window has seen at each click. The calibration runs go on a
 * worker thread, and the tests hold that worker at a gate to look at the window in mid-run. Frames
 * must be set up before a window is opened, since the window gets its services from the rig at
 * that moment.
 */
#include "ui/calibration_window.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_file.h"
#include "calibration/calibration_run.h"
#include "camera/frame_loop.h"
#include "chessboard_scene.h"
#include "fakes.h"
#include "window_driver.h"
#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestRig;
using testing::Click;
using testing::PumpUntil;
using testing::ServicesOf;
using testing::TextOf;
using testing::WorkDir;

// Frames at a native size unlike the main view's 1024x720, each of its own colour.
// How far a saved picture (JPEG at high quality) may lie from the frame, in colour levels.
constexpr double kJpegLevels = 4.0;

// Blue rises and red falls by 10 per step, so Frame(2) is blue 20, green 100, red 180. Neighbours
// thus differ by more than kJpegLevels, and a saved picture can be told from the one before it.
// Both changing values stay within 0 to 255 for i from 0 to 20.
cv::Mat Frame(int i) {
  return SolidFrame(320, 240, cv::Scalar(10 * i, 100, 200 - 10 * i));
}

// Runs Qt's deferred deletions, as the event loop would after a window is closed.
void LetQtDelete() {
  // The null receiver means every object with a posted deletion. Nothing here runs the
  // application's main loop, so a test calls this before it expects a closed window to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The program's frame loop over a scripted camera, stepped by the test instead of its thread;
// the first picture is read at once.
std::shared_ptr<FrameLoop> LoopOver(TestRig& t, std::vector<cv::Mat> frames, bool opened = true) {
  // FrameLoop's factory is a copyable callable, and a lambda that owned a unique_ptr directly
  // would not be copyable. The shared holder gets round that. The source can be handed out once; a
  // second call of the factory would return null.
  auto holder = std::make_shared<std::unique_ptr<FrameSource>>(
      std::make_unique<ScriptedSource>(std::move(frames), opened));
  // The log callback keeps a reference to the rig, so the rig must outlive every use of the loop.
  auto loop =
      std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "scripted source",
                                  [&t](const std::string& l) { t.lines.push_back(l); });
  t.frames = loop;
  loop->Step();
  return loop;
}

// Owns the folder, the rig and the loop of one test, and tracks each window opened through Open so
// that none outlives them.
class CalibrationWindowTest : public ::testing::Test {
 protected:
  // The first of the count frames is read at once by LoopOver, which leaves count - 1 for Next.
  void UseFrames(int count, bool opened = true) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) frames.push_back(Frame(i));
    loop_ = LoopOver(t_, frames, opened);
  }
  // The camera's next picture (or failed read), as the loop's thread would take it.
  void Next() { loop_->Step(); }
  // The window has no Qt parent to delete it, so it is recorded here for TearDown.
  CalibrationWindow* Open() {
    CalibrationWindow* w = OpenCalibrationWindow(ServicesOf(t_), nullptr);
    windows_.push_back(w);
    return w;
  }
  void TearDown() override {
    // A QPointer turns null when its window is deleted earlier, by the test or by closing, and
    // deleting null does nothing. A plain pointer here would be deleted twice.
    for (QPointer<CalibrationWindow>& w : windows_) delete w.data();
  }
  // Matches a whole line, wherever it stands in the log.
  bool Printed(const std::string& line) const {
    return std::find(t_.lines.begin(), t_.lines.end(), line) != t_.lines.end();
  }

  // Members are built in this order and destroyed in reverse, so the working folder is there
  // before the rig and goes after it.
  WorkDir wd_;
  TestRig t_;
  std::shared_ptr<FrameLoop> loop_;
  std::vector<QPointer<CalibrationWindow>> windows_;
};

// The expected place and state of one widget. The name serves three times: as the key for
// Widget(), as the object name and as the accessible description.
struct Cell {
  const char* name;
  int row, col, rowSpan, colSpan;
  const char* text;
  bool enabled;
};

// A failed ASSERT leaves this helper, not the calling test: the remaining cells are skipped and
// the test goes on. The trace adds the cell's name to each failure message.
void ExpectCells(CalibrationWindow* w, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.name);
    QWidget* widget = w->Widget(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName().toStdString(), c.name);
    EXPECT_EQ(widget->accessibleDescription().toStdString(), c.name);
    int index = w->grid()->indexOf(widget);
    // indexOf gives -1 for a widget outside the layout, and getItemPosition would then leave the
    // four numbers below unset.
    ASSERT_GE(index, 0);
    int row, col, rowSpan, colSpan;
    w->grid()->getItemPosition(index, &row, &col, &rowSpan, &colSpan);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(rowSpan, c.rowSpan);
    EXPECT_EQ(colSpan, c.colSpan);
    EXPECT_EQ(TextOf(widget), c.text);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
  }
}

TEST_F(CalibrationWindowTest, OpensWithStartExitAndAnEmptyCameraGroup) {
  UseFrames(1);
  CalibrationWindow* w = Open();
  EXPECT_EQ(w->windowTitle().toStdString(), "Calibrate");
  EXPECT_TRUE(w->isWindow());
  ExpectCells(w, {{"start_cam_cal_btn", 0, 0, 1, 1, "Start Camera", true},
                  {"exit_top_btn", 4, 0, 1, 1, "Exit", true},
                  {"frame_Cal", 0, 2, 8, 1, "Camera", true}});
  EXPECT_EQ(w->Widget("start_cam_cal_btn")->property("padX").toInt(), 10);
  EXPECT_TRUE(w->Widget("frame_Cal")->findChildren<QWidget*>().isEmpty());
  for (const char* later : {"Cal_label", "Take_Pic_Button", "Start_Cal_btn", "label_Pic_counter",
                            "label_Error", "Error_status", "Ant_pic_lab", "Ant_pic_err_lab1"}) {
    EXPECT_EQ(w->Widget(later), nullptr) << later;
  }
  // Nothing is scheduled before the camera is started; the preview arms itself only from then on.
  EXPECT_EQ(t_.sched.pending(), 0u);
  EXPECT_EQ(w->frame_num, 0.0);
}

TEST_F(CalibrationWindowTest, StartCameraMakesEveryWidgetInItsCellAndShowsTheFirstFrame) {
  UseFrames(3);
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  ExpectCells(w, {{"start_cam_cal_btn", 0, 0, 1, 1, "Start Camera", false},
                  {"frame_Cal", 0, 2, 8, 1, "Camera", true},
                  {"Take_Pic_Button", 1, 0, 1, 1, "Take Picture", true},
                  {"Start_Cal_btn", 2, 0, 1, 1, "Start Calibrate", true},
                  {"label_Pic_counter", 3, 0, 1, 1, "Pictures: 0", true},
                  {"exit_top_btn", 4, 0, 1, 1, "Exit", true},
                  {"label_Error", 5, 0, 1, 1, "Total error: ", true},
                  {"Error_status", 6, 0, 1, 1, "Error Status: ", true},
                  {"Ant_pic_lab", 9, 0, 1, 3, "Need 25 or more pictures:", true},
                  {"Ant_pic_err_lab1", 10, 0, 1, 3, "", true},
                  {"Ant_pic_err_lab2", 11, 0, 1, 3, "", true},
                  {"calib_progress", 7, 0, 1, 1, "", true},
                  {"calib_cancel", 8, 0, 1, 1, "Cancel", false}});
  // The preview label sits alone in the group, at the camera's own size.
  QWidget* label = w->Widget("Cal_label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->parentWidget(), w->Widget("frame_Cal"));
  EXPECT_EQ(label->accessibleDescription().toStdString(), "Cal_label");
  EXPECT_EQ(label->size(), QSize(320, 240));
  // The first frame is shown before the handler returns, so no picture is ever named "0.0".
  EXPECT_EQ(w->frame_num, 1.0);
  // Exactly one timer: a second one here would mean two preview chains for one window.
  EXPECT_EQ(t_.sched.PendingPeriods(), std::vector<int>{kPreviewPeriodMs});
}

// The counter follows pictures shown, not timer runs or reads: it goes 1 at the start, 1 with no
// new frame, 1 after the failed read, then 2 for Frame(2).
TEST_F(CalibrationWindowTest, PreviewShowsEachNewFrameOnceAndEndsWithTheWindow) {
  loop_ = LoopOver(t_, {Frame(0), cv::Mat(), Frame(2)});  // the second read fails
  QPointer<CalibrationWindow> w = Open();
  Click(w, "start_cam_cal_btn");
  cv::Mat rgb0;
  cv::cvtColor(Frame(0), rgb0, cv::COLOR_BGR2RGB);
  // The window keeps its picture in RGB order while the camera gives BGR, hence the conversion. A
  // largest difference of 0 means every value is equal.
  EXPECT_EQ(cv::norm(w->imgtk, rgb0, cv::NORM_INF), 0.0);

  // No new frame since: the picture and the counter stay, and the preview re-arms.
  ASSERT_TRUE(t_.sched.FireNext());
  EXPECT_EQ(w->frame_num, 1.0);
  // The camera fails: the same.
  Next();
  ASSERT_TRUE(t_.sched.FireNext());
  EXPECT_EQ(w->frame_num, 1.0);
  EXPECT_EQ(cv::norm(w->imgtk, rgb0, cv::NORM_INF), 0.0);
  EXPECT_EQ(t_.sched.PendingPeriods(), std::vector<int>{kPreviewPeriodMs});

  Next();
  ASSERT_TRUE(t_.sched.FireNext());
  EXPECT_EQ(w->frame_num, 2.0);
  cv::Mat rgb2;
  cv::cvtColor(Frame(2), rgb2, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(w->imgtk, rgb2, cv::NORM_INF), 0.0);

  Click(w, "exit_top_btn");
  LetQtDelete();
  EXPECT_TRUE(w.isNull());
  // Closing does not take back the armed timer, so its callback must cope with a deleted window.
  ASSERT_TRUE(t_.sched.FireNext());   // the armed run finds the window gone ...
  EXPECT_EQ(t_.sched.pending(), 0u);  // ... and arms nothing more
}

TEST_F(CalibrationWindowTest, TakePictureSavesEachNewFrameUnderAFreeNameAndCounts) {
  UseFrames(60);
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  Click(w, "Take_Pic_Button");
  // The name is the window's frame counter with one decimal, so the first picture shown becomes
  // 1.0.jpg.
  cv::Mat saved = cv::imread("Cal_Images/1.0.jpg");
  ASSERT_FALSE(saved.empty());
  // Native size, true colours, within what JPEG at high quality changes.
  EXPECT_LE(cv::norm(saved, Frame(0), cv::NORM_INF), kJpegLevels);
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: 1");

  // No new frame between two presses: nothing saved, and the operator is told.
  Click(w, "Take_Pic_Button");
  EXPECT_EQ(t_.lines.back(),
            "Take Picture: nothing saved: no new camera picture since the last one saved");
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: 1");

  // Each round reads one picture and lets the preview show it. The counter goes from 1 to 57, and
  // the picture on show is then Frame(56), as frames count from 0.
  for (int i = 0; i < 56; ++i) {
    Next();
    t_.sched.FireNext();
  }
  EXPECT_EQ(w->frame_num, 57.0);
  Click(w, "Take_Pic_Button");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/57.0.jpg").substr(0, 3), "\xFF\xD8\xFF");  // JPEG
  EXPECT_LE(cv::norm(cv::imread("Cal_Images/57.0.jpg"), Frame(56), cv::NORM_INF), kJpegLevels);
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: 2");

  // A name already in use is passed over, whoever made the file.
  WorkDir::WriteText("Cal_Images/58.0.jpg", "made by hand");
  // The counter moves to 58, whose name is taken, so Frame(57) lands in 59.0.jpg.
  Next();
  t_.sched.FireNext();
  Click(w, "Take_Pic_Button");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/58.0.jpg"), "made by hand");
  EXPECT_LE(cv::norm(cv::imread("Cal_Images/59.0.jpg"), Frame(57), cv::NORM_INF), kJpegLevels);

  // Files put there by other means show at the next refresh.
  WorkDir::WriteText("Cal_Images/.hidden", "x");
  fs::create_directory("Cal_Images/sub");
  // The four files 1.0, 57.0, 58.0 and 59.0 and one of the two entries just added make 5; the
  // folder itself now holds six entries.
  w->Pic_taken();
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: 5");
}

// Tells two refusals apart: no picture was ever shown in this window, or one was shown but the
// camera has failed since.
TEST_F(CalibrationWindowTest, WithoutAFreshFrameTakePictureSavesNothing) {
  // The camera fails right after its first picture, before the window starts.
  loop_ = LoopOver(t_, {Frame(0), cv::Mat()});
  Next();
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  Click(w, "Take_Pic_Button");
  EXPECT_EQ(t_.lines.back(), "Take Picture: nothing saved: no camera picture yet");
  // A picture shown, then the camera fails: what is shown is no longer the camera's view.
  delete w;
  // Drops the preview timer that the deleted window left armed, so that the second half starts
  // with an empty schedule.
  t_.sched.Clear();
  loop_ = LoopOver(t_, {Frame(1), cv::Mat()});
  w = Open();
  Click(w, "start_cam_cal_btn");
  EXPECT_EQ(w->frame_num, 1.0);
  // The preview is not fired after this failed read. The refusal below therefore shows that the
  // button asks the frame loop at the moment of the press and does not rely on the picture on
  // show.
  Next();
  Click(w, "Take_Pic_Button");
  EXPECT_EQ(t_.lines.back(), "Take Picture: nothing saved: the camera gives no pictures");
  EXPECT_TRUE(fs::is_empty("Cal_Images"));
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: 0");
}

// Each window starts again at 1.0, so its first name is already taken and the search must go on to
// a free one. Window i saves Frame(i) as (i + 2).0.jpg: the first writes 2.0.jpg, the fourth
// 5.0.jpg.
TEST_F(CalibrationWindowTest, WindowsOpenedOneAfterAnotherLoseNoPicture) {
  UseFrames(10);
  WorkDir::WriteText("Cal_Images/1.0.jpg", "from an earlier session");
  for (int i = 0; i < 4; ++i) {
    QPointer<CalibrationWindow> w = Open();
    Click(w, "start_cam_cal_btn");
    EXPECT_EQ(w->frame_num, 1.0);  // every window counts from the start
    Click(w, "Take_Pic_Button");
    EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")), "Pictures: " + std::to_string(i + 2));
    Click(w, "exit_top_btn");
    LetQtDelete();
    // Without a new picture the next window would show and save the same frame again.
    Next();
  }
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/1.0.jpg"), "from an earlier session");
  for (int n = 2; n <= 5; ++n) {
    std::string name = "Cal_Images/" + std::to_string(n) + ".0.jpg";
    EXPECT_LE(cv::norm(cv::imread(name), Frame(n - 2), cv::NORM_INF), kJpegLevels) << name;
  }
}

// Window a has shown two pictures when b starts and shows its first, so the counters differ while
// shownNumber, which follows the camera's picture, agrees.
TEST_F(CalibrationWindowTest, EveryWindowCountsTheFramesItShows) {
  UseFrames(10);
  CalibrationWindow* a = Open();
  CalibrationWindow* b = Open();
  Click(a, "start_cam_cal_btn");
  Next();
  t_.sched.FireNext();
  Click(b, "start_cam_cal_btn");
  EXPECT_EQ(a->frame_num, 2.0);
  EXPECT_EQ(b->frame_num, 1.0);
  EXPECT_EQ(a->shownNumber, b->shownNumber);  // both show the camera's newest picture
  // One armed preview for each window.
  EXPECT_EQ(t_.sched.pending(), 2u);
}

TEST_F(CalibrationWindowTest, CameraNotOpenKeepsTheWindowAsOpened) {
  UseFrames(1, false);
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  EXPECT_TRUE(Printed("Cannot open camera"));
  EXPECT_TRUE(w->Widget("start_cam_cal_btn")->isEnabled());
  EXPECT_EQ(w->Widget("Take_Pic_Button"), nullptr);
  EXPECT_EQ(t_.sched.pending(), 0u);
  EXPECT_FALSE(w->isHidden());
}

// A fixture of its own because the working folder is made with another argument, for a test that
// needs Cal_Images to be absent. It tracks no windows, so the test deletes its own.
class MissingFolderTest : public ::testing::Test {
 protected:
  WorkDir wd_{false};
  TestRig t_;
};

TEST_F(MissingFolderTest, CountAndTakePictureSaySoAndNothingFails) {
  std::shared_ptr<FrameLoop> loop = LoopOver(t_, {Frame(0)});
  QPointer<CalibrationWindow> w = OpenCalibrationWindow(ServicesOf(t_), nullptr);
  Click(w, "start_cam_cal_btn");
  EXPECT_EQ(TextOf(w->Widget("label_Pic_counter")),
            "Pictures: none, the folder ./Cal_Images is missing");
  Click(w, "Take_Pic_Button");
  ASSERT_FALSE(t_.lines.empty());
  EXPECT_EQ(t_.lines.back(),
            "Take Picture: ./Cal_Images/1.0.jpg not saved: the folder ./Cal_Images is missing");
  EXPECT_EQ(t_.sched.pending(), 1u);  // the preview goes on
  delete w.data();
}

// Holds a real run on its worker after its first searched picture until the test lets it go.
struct Gate {
  // The shared future below is taken from this promise, so the promise must be declared first.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  // Set on the worker and polled by the test's thread, hence atomic.
  std::atomic<bool> reached{false};
  void Open() {
    // The exchange lets only the first call set the promise; setting it a second time would throw.
    if (!isOpen.exchange(true)) open.set_value();
  }
  std::atomic<bool> isOpen{false};
};

// Wraps the real run and changes only its progress hook. The gate is held by shared pointer, so it
// stays alive for the worker even when the test body has already returned.
CalibrationJob::Runner HeldRun(std::shared_ptr<Gate> gate) {
  return [gate](const std::vector<std::string>& args, const CalibrationHooks& hooks) {
    CalibrationHooks held = hooks;
    held.progress = [gate, forward = hooks.progress](const CalibrationProgress& p) {
      // The report goes to the window first. Once reached is true, the first picture's progress is
      // already on its way and the test can wait for it to appear.
      if (forward) forward(p);
      if (p.step == CalibrationProgress::Step::Pictures && p.searched == 1) {
        gate->reached = true;
        // The time limit keeps a test that failed before opening the gate from blocking the worker
        // for good.
        gate->opened.wait_for(std::chrono::seconds(60));
      }
    };
    return RunCalibration(args, held);
  };
}

// Coloured pixels: the corners drawn on a grey board.
bool ShowsDrawnCorners(QWidget* label) {
  QImage shown = label->grab().toImage().convertToFormat(QImage::Format_RGB888);
  // The matrix uses the image's own memory, so shown must outlive it. Qt may pad its rows, so the
  // row length is passed along and not worked out from the width.
  cv::Mat rgb(shown.height(), shown.width(), CV_8UC3, shown.bits(), shown.bytesPerLine());
  cv::Mat hsv;
  cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
  std::vector<cv::Mat> channels;
  cv::split(hsv, channels);
  // Channel 1 is saturation, which is 0 for pure grey. More than 50 strongly coloured pixels are
  // asked for, so a few stray ones do not count as drawn corners.
  return cv::countNonZero(channels[1] > 100) > 50;
}

// Starts each test with 25 board pictures, the number the window asks for, and with results of an
// earlier run in place, so that a test can see whether a run replaced them or left them alone.
class CalibrationRunWindowTest : public CalibrationWindowTest {
 protected:
  void SetUp() override {
    UseFrames(5);
    testing::WritePictures(testing::ChessboardViews(testing::SceneCamera{}, 25), "Cal_Images",
                           "view", "jpg");
    WorkDir::WriteText(kCameraMatrixFile, "earlier matrix\n");
    WorkDir::WriteText(kDistortionFile, "earlier coefficients\n");
    w_ = Open();
    Click(w_, "start_cam_cal_btn");
  }
  // Holds for a run that was cancelled or failed: both earlier texts are unchanged, there is no
  // result picture, and each entry left in Calibration is a .txt file.
  void ExpectEarlierFilesKept() {
    EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), "earlier matrix\n");
    EXPECT_EQ(WorkDir::ReadText(kDistortionFile), "earlier coefficients\n");
    EXPECT_FALSE(fs::exists(kResultPicture));
    for (const auto& e : fs::directory_iterator("Calibration")) {
      EXPECT_EQ(e.path().extension(), ".txt") << e.path();  // no temporary file left behind
    }
  }
  // Guarded, because the window may delete itself in mid-test after it is closed.
  QPointer<CalibrationWindow> w_;
};

TEST_F(CalibrationRunWindowTest, RunsOnAWorkerShowsProgressAndBoardsThenTheTexts) {
  auto gate = std::make_shared<Gate>();
  // The runner must be replaced before the click that starts the run.
  w_->runner = HeldRun(gate);
  Click(w_, "Start_Cal_btn");
  // The handler has returned with the run still going: the window answers meanwhile.
  EXPECT_TRUE(w_->running());
  ASSERT_TRUE(PumpUntil([&] { return gate->reached.load(); }));
  // The text needs pumping of its own: the worker's report reaches the label through the event
  // loop, some time after the gate was reached.
  EXPECT_TRUE(PumpUntil(
      [&] { return TextOf(w_->Widget("calib_progress")) == "Pictures searched: 1 of 25"; }));
  EXPECT_TRUE(w_->Widget("calib_cancel")->isEnabled());
  EXPECT_TRUE(ShowsDrawnCorners(w_->Widget("Cal_label")));
  // Counting from here shows that each refused click adds exactly one line.
  size_t before = t_.lines.size();
  Click(w_, "Start_Cal_btn");  // one run at a time
  Click(w_, "Take_Pic_Button");
  ASSERT_EQ(t_.lines.size(), before + 2);
  EXPECT_EQ(t_.lines[before], "Start Calibrate: wait until the calibration run has ended");
  EXPECT_EQ(t_.lines[before + 1], "Take Picture: wait until the calibration run has ended");
  // A second window cannot start one either.
  CalibrationWindow* other = Open();
  Click(other, "start_cam_cal_btn");
  Click(other, "Start_Cal_btn");
  // This window has no run of its own, yet it is refused, so the limit of one run holds across
  // windows.
  EXPECT_FALSE(other->running());
  EXPECT_EQ(t_.lines.back(), "Start Calibrate: wait until the calibration run has ended");

  gate->Open();
  ASSERT_TRUE(PumpUntil([&] { return !w_->running(); }));
  EXPECT_TRUE(Printed(kNotEnoughInputs));
  EXPECT_EQ(TextOf(w_->Widget("Ant_pic_err_lab1")), kEnoughPictures);
  // rfind with position 0 tests for a prefix: the total error must begin with "0.", whatever
  // digits follow.
  EXPECT_EQ(TextOf(w_->Widget("label_Error")).rfind("Total error:\n0.", 0), 0u);
  EXPECT_EQ(TextOf(w_->Widget("Error_status")), "Error Status:\n OK ");
  EXPECT_EQ(TextOf(w_->Widget("calib_progress")), "");
  EXPECT_FALSE(w_->Widget("calib_cancel")->isEnabled());
  EXPECT_TRUE(fs::exists(kResultPicture));
  EXPECT_NE(WorkDir::ReadText(kCameraMatrixFile), "earlier matrix\n");
  // A run does not refresh the count; the next run may start.
  EXPECT_EQ(TextOf(w_->Widget("label_Pic_counter")), "Pictures: 25");
  w_->runner = RunCalibration;
  // The other window may start now, which shows that the first run gave up the shared claim when
  // it ended.
  Click(other, "Start_Cal_btn");
  EXPECT_TRUE(other->running());
  ASSERT_TRUE(PumpUntil([&] { return !other->running(); }));
}

TEST_F(CalibrationRunWindowTest, CancelStopsTheRunAndWritesNothing) {
  auto gate = std::make_shared<Gate>();
  w_->runner = HeldRun(gate);
  Click(w_, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return gate->reached.load(); }));
  Click(w_, "calib_cancel");
  // The button goes dead at once, while the worker is still held at the gate. The run can act on
  // the cancel only after the gate opens.
  EXPECT_FALSE(w_->Widget("calib_cancel")->isEnabled());
  gate->Open();
  ASSERT_TRUE(PumpUntil([&] { return !w_->running(); }));
  ExpectEarlierFilesKept();
  EXPECT_TRUE(Printed(kRunCancelled));
  EXPECT_EQ(TextOf(w_->Widget("calib_progress")), "Cancelled");
  EXPECT_EQ(TextOf(w_->Widget("Ant_pic_err_lab1")), "");
  EXPECT_EQ(TextOf(w_->Widget("Error_status")), "Error Status: ");
  // Idle again: a new run starts.
  w_->runner = RunCalibration;
  Click(w_, "Start_Cal_btn");
  EXPECT_TRUE(w_->running());
  ASSERT_TRUE(PumpUntil([&] { return !w_->running(); }));
}

TEST_F(CalibrationRunWindowTest, ClosingDuringARunCancelsItKeepsTheFilesAndThenGoes) {
  auto gate = std::make_shared<Gate>();
  w_->runner = HeldRun(gate);
  Click(w_, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return gate->reached.load(); }));
  Click(w_, "exit_top_btn");
  // The worker still reports to this window, so closing only hides it. The deletion waits until
  // the run has ended.
  ASSERT_FALSE(w_.isNull());
  EXPECT_TRUE(w_->isHidden());
  gate->Open();
  ASSERT_TRUE(PumpUntil([&] {
    // Deferred deletions are carried out on each poll, as the window asks for its own only after
    // the worker has finished.
    LetQtDelete();
    return w_.isNull();
  }));
  ExpectEarlierFilesKept();
  EXPECT_TRUE(Printed(kRunCancelled));
}

TEST_F(CalibrationRunWindowTest, AWorkerThatThrowsReportsOneLineAndTheWindowIsIdleAgain) {
  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not fit the runner.
  w_->runner = [](const std::vector<std::string>&, const CalibrationHooks&) -> CalibrationOutcome {
    throw cv::Exception(cv::Error::StsNoMem, "out of memory", "run", "here", 1);
  };
  size_t before = t_.lines.size();
  Click(w_, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return !w_->running(); }));
  ASSERT_EQ(t_.lines.size(), before + 1);
  // Only the exception's short message appears; what() of a cv::Exception would also carry the
  // function, file and line given above.
  EXPECT_EQ(t_.lines.back(), "Calibration failed: out of memory");
  EXPECT_EQ(TextOf(w_->Widget("Ant_pic_err_lab1")), "Calibration failed: out of memory");
  EXPECT_FALSE(w_->Widget("calib_cancel")->isEnabled());
  ExpectEarlierFilesKept();
  w_->runner = RunCalibration;
  Click(w_, "Start_Cal_btn");
  EXPECT_TRUE(w_->running());
  ASSERT_TRUE(PumpUntil([&] { return !w_->running(); }));
}

// One saved picture is below the 9 files a run needs, so the refusal names the count and the
// pattern, and the total error keeps its starting text.
TEST_F(CalibrationWindowTest, StartCalibrateWithTooFewFilesSaysSo) {
  UseFrames(1);
  CalibrationWindow* w = Open();
  Click(w, "start_cam_cal_btn");
  Click(w, "Take_Pic_Button");
  Click(w, "Start_Cal_btn");
  ASSERT_TRUE(PumpUntil([&] { return !w->running(); }));
  EXPECT_EQ(TextOf(w->Widget("Ant_pic_err_lab1")),
            "Cannot calibrate: 1 files in ./Cal_Images match ./Cal_Images/*.jpg: 25 or more "
            "pictures with a board are needed (no run starts below 9 files)");
  EXPECT_EQ(TextOf(w->Widget("label_Error")), "Total error: ");
}

}  // namespace
}  // namespace cvpos

int main(int argc, char** argv) {
  // Widgets need a living QApplication, so it is made before any test runs and lasts until they
  // have all ended.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
