#pragma once
// Test doubles for the shell's services: timers fired on demand, a main window made of maps,
// frame sources that play a script, and a printer that records what it prints.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/frame_loop.h"
#include "camera/frame_source.h"
#include "util/scheduler.h"
#include "session/session.h"
#include "ui/entry_points.h"
#include "ui/live_view.h"
#include "ui/text_panel.h"
#include "ui/view.h"
#include "util/process_printer.h"

namespace cvpos::testing {

// Records armed timers with their due time; time advances only when a test says so.
class FakeScheduler : public Scheduler {
 public:
  struct Timer {
    long due;
    long seq;
    int period;
    std::function<void()> fn;
  };
  void ScheduleOnce(int ms, std::function<void()> fn) override;

  // Fires every timer due up to now + ms, in due order (timers armed meanwhile included).
  void Advance(long ms);
  // Fires the earliest timer, moving the clock to its due time; false when none is armed.
  bool FireNext();
  size_t pending() const { return timers_.size(); }
  // Drops every armed timer: for a test that destroys what armed them and goes on.
  void Clear() { timers_.clear(); }
  // Periods of the timers armed now, in due order.
  std::vector<int> PendingPeriods() const;
  long now() const { return now_; }

 private:
  std::vector<Timer> timers_;
  long now_ = 0;
  long seq_ = 0;
};

// The main window as maps from widget names: the text panel, which refuses names the window
// does not have and reads unset lists and entries as the window starts with them.
using FakeView = TextPanel;

// Plays a list of frames (an empty Mat stands for a failed read); after the script it repeats
// the last entry. Counts reads.
class ScriptedSource : public FrameSource {
 public:
  explicit ScriptedSource(std::vector<cv::Mat> frames, bool opened = true)
      : frames_(std::move(frames)), opened_(opened) {}
  bool isOpened() const override { return opened_; }
  bool read(cv::Mat& frame) override;
  std::string describe() const override { return "scripted source"; }
  // Read on the frame loop's thread, looked at by the test's.
  std::atomic<int> reads{0};

 private:
  std::vector<cv::Mat> frames_;
  bool opened_;
};

// A frame source driven by a function of the read number (0, 1, 2, ...).
class FunctionSource : public FrameSource {
 public:
  explicit FunctionSource(std::function<cv::Mat(int)> make) : make_(std::move(make)) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override;
  std::string describe() const override { return "function source"; }
  std::atomic<int> reads{0};

 private:
  std::function<cv::Mat(int)> make_;
};

// A frame whose pixels all have one colour; handy to tell frames apart.
cv::Mat SolidFrame(int width, int height, cv::Scalar bgr);

// Fake timers, a fake window, a printer whose lines are recorded in `lines`, and a frame loop
// on the fake scheduler's clock.
struct TestRig {
  TestRig();
  // Makes `source` the camera: a frame loop without its thread, on the fake scheduler's clock;
  // NextFrame() lets it read one picture, as its thread would when the camera delivers.
  void UseSource(std::unique_ptr<FrameSource> source);
  bool NextFrame();
  FakeScheduler sched;
  FakeView view;
  std::vector<std::string> lines;
  ProcessPrinter printer;
  std::shared_ptr<FrameLoop> frames;
  // Told of each frame loop UseSource makes (the session of a SessionRig measures from it).
  std::function<void(const std::shared_ptr<FrameLoop>&)> onFrames;
};

// A session on a rig's fakes with the parts the window puts around it: the mode buttons and the
// live view. The session measures from the rig's frame loop, also one made later.
struct SessionRig {
  SessionRig(TestRig& t, Session::Options options);
  ~SessionRig();
  const Measurement& m() const { return session.latest(); }
  TestRig& rig;
  Session session;
  BusyFlag busy;
  ModeButtons buttons;
  LiveView live;
};

// A session stepped by hand: the engine measures only when engine().Step() is called, and its
// results are published at once.
Session::Options Stepped();

}  // namespace cvpos::testing
