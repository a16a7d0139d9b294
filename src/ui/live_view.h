#pragma once
// The live view while idle: every 100 ms the frame loop's newest frame in the video label (while
// a mode runs, the engine's pictures of the frames it measured take its place). It never waits
// for the camera.

#include <opencv2/core.hpp>

#include "ui/view.h"
#include "util/printer.h"
#include "util/scheduler.h"

namespace cvpos {

class Session;

// Period of the live view, in milliseconds.
constexpr int kLiveViewPeriodMs = 100;

// Converts a frame and makes it the picture of the video label `label_vid_1`.
void ShowPicture(View& view, const cv::Mat& bgr);

class LiveView {
 public:
  LiveView(Scheduler& sched, View& view, const Printer& printer, Session& session);
  // One pass; re-arms itself every kLiveViewPeriodMs.
  void Show_frames_one();

 private:
  Scheduler& sched_;
  View& view_;
  const Printer& printer_;
  Session& session_;
  // Number of the frame shown last; a frame is converted for display once.
  long shownFrame_ = 0;
};

}  // namespace cvpos
