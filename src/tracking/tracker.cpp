#include "tracking/tracker.h"

namespace cvpos {

Tracker::Tracker(App& a, std::string type, cv::Rect box, std::shared_ptr<Capture> video_capture,
                 cv::Scalar c)
    : app(a), bbox(box), tracker_type(std::move(type)), cap(std::move(video_capture)), color(c) {
  throw TrackerStartError("Tracker: not available yet");
}

Tracker::Tracker(App& a, Detached, std::string type, cv::Scalar c)
    : app(a), tracker_type(std::move(type)), color(c) {}

void Tracker::Start() {}
void Tracker::Stop_tracker() { tracker_running = false; }
void Tracker::Run() {}
void Tracker::Create_offsett_from_ref_bbox() {}
void Tracker::Sett_offsett_from_ref_bbox() {}
void Tracker::Create_offsett_from_center_screen() {}
void Tracker::Sett_offsett_from_center_screen() {}

}  // namespace cvpos
