/*
 * Lets tests step timers and camera pictures by hand. One count of milliseconds, moved by FireNext
 * and Advance, serves both the timers and the frame loop. NextFrame gives false until UseSource
 * has made a loop; a SessionRig hooks into onFrames, so its session also follows loops made later.
 */
#include "fakes.h"

#include <algorithm>

namespace cvpos::testing {

void FakeScheduler::ScheduleOnce(int ms, std::function<void()> fn) {
  timers_.push_back({now_ + ms, seq_++, ms, std::move(fn)});
}

bool FakeScheduler::FireNext() {
  if (timers_.empty()) return false;
  auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    // Timers due at the same moment fire in the order they were armed.
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  // Taken out of the list before it is called, because the callback may arm a timer and so move
  // the vector's elements.
  Timer t = std::move(*it);
  timers_.erase(it);
  now_ = std::max(now_, t.due);
  t.fn();
  return true;
}

void FakeScheduler::Advance(long ms) {
  long end = now_ + ms;
  for (;;) {
    // Searched afresh each round, since a callback may arm more: with Advance(100), a 40 ms timer
    // that rearms itself fires at 40 and 80, and the clock ends at 100.
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == timers_.end() || it->due > end) break;
    FireNext();
  }
  now_ = end;
}

std::vector<int> FakeScheduler::PendingPeriods() const {
  std::vector<Timer> sorted = timers_;
  std::sort(sorted.begin(), sorted.end(), [](const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  std::vector<int> out;
  for (const Timer& t : sorted) out.push_back(t.period);
  return out;
}

bool ScriptedSource::read(cv::Mat& frame) {
  int i = reads++;
  if (frames_.empty()) return false;
  const cv::Mat& f = frames_[std::min<size_t>(i, frames_.size() - 1)];
  if (f.empty()) return false;
  // Copying a Mat shares its pixels, so without the clone a reader drawing on the frame would
  // alter the script.
  frame = f.clone();
  return true;
}

bool FunctionSource::read(cv::Mat& frame) {
  frame = make_(reads++);
  return !frame.empty();
}

cv::Mat SolidFrame(int width, int height, cv::Scalar bgr) {
  return cv::Mat(height, width, CV_8UC3, bgr);
}

TestRig::TestRig() {
  printer.printSink = [this](const std::string& l) { lines.push_back(l); };
}

void TestRig::UseSource(std::unique_ptr<FrameSource> source) {
  // std::function needs a copyable callable, which a captured unique_ptr would prevent. The source
  // can be handed out once; a second call would give null.
  auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(source));
  FrameLoop::Options options;
  options.now = [this] { return FrameLoop::Clock::time_point() + std::chrono::milliseconds(sched.now()); };
  frames = std::make_shared<FrameLoop>(
      [holder] { return std::move(*holder); }, "scripted source",
      [this](const std::string& l) { lines.push_back(l); }, options);
  if (onFrames) onFrames(frames);
}

bool TestRig::NextFrame() {
  return frames && frames->Step();
}

namespace {

// The engine's pictures go to the fake window, as the program's go to the video label.
Session::Options PicturesTo(Session::Options o, View& view) {
  if (!o.picture) o.picture = [&view](const cv::Mat& p) { view.SetPicture(p); };
  return o;
}

}  // namespace

SessionRig::SessionRig(TestRig& t, Session::Options options)
    : rig(t),
      session(t.printer, t.sched, PicturesTo(std::move(options), t.view)),
      buttons(session, t.view, t.printer, busy),
      live(t.sched, t.view, t.printer, session) {
  session.UseFrames(t.frames);
  t.onFrames = [this](const std::shared_ptr<FrameLoop>& f) { session.UseFrames(f); };
}

SessionRig::~SessionRig() {
  // The hook captures this rig, so it must go before the session does.
  rig.onFrames = nullptr;
  session.StopEngine();
}

Session::Options Stepped() {
  Session::Options o;
  o.threaded = false;
  return o;
}

}  // namespace cvpos::testing
