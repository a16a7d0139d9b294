#include "tracking/tracker_set.h"

#include <exception>

#include <opencv2/imgproc.hpp>

#include "tracking/colors.h"

namespace cvpos {

namespace {

// Overlay layout, frame pixels.
constexpr int kKindX = 30;
constexpr int kFirstKindY = 50;
constexpr int kKindStepY = 25;
constexpr int kSetpointY = 25;
constexpr double kTextScale = 0.6;
// Plain numbers handed to rectangle() as line types, as the overlay has always drawn them.
constexpr int kRefBoxLineType = 1;
constexpr int kRefCentreLineType = 3;

}  // namespace

const std::array<cv::Scalar, 3> TrackerSet::kListColours = {Colors::Aqua, Colors::Lime,
                                                            Colors::Yellow};

bool TrackerSet::Start(const TrackingSettings& settings, cv::Rect box, const Frame& drawnOn,
                       const PrintLine& print) {
  Stop();
  std::vector<std::unique_ptr<Tracker>> built;
  for (size_t k = 0; k < settings.kinds.size(); ++k) {
    const std::string& kind = settings.kinds[k];
    if (kind == "0") continue;
    if (!IsTrackerKind(kind)) {
      PrintTo(print, "Tracker " + std::to_string(k + 1) + ": \"" + kind +
                         "\" is not a tracker kind (MEDIANFLOW, CSRT or MOSSE); no tracker made");
      continue;
    }
    try {
      built.push_back(std::make_unique<Tracker>(kind, box, drawnOn.image, settings.deltaMethod,
                                                kListColours[k], make_, print));
    } catch (const TrackerStartError& e) {
      // All or nothing: the trackers already built by this start are dropped.
      PrintTo(print, e.what());
      return false;
    }
  }
  trackers_ = std::move(built);
  lastFrame_.assign(trackers_.size(), 0);
  return !trackers_.empty();
}

void TrackerSet::Update(const Frame& frame) {
  for (size_t k = 0; k < trackers_.size(); ++k) {
    if (!trackers_[k]->running()) continue;
    // A failed update keeps the frame of the last good one: the log shows a tracker falling
    // behind.
    if (trackers_[k]->Update(frame.image)) lastFrame_[k] = frame.number;
  }
}

std::vector<TrackerReading> TrackerSet::Readings() const {
  std::vector<TrackerReading> out;
  out.reserve(trackers_.size());
  for (size_t k = 0; k < trackers_.size(); ++k) {
    out.push_back(trackers_[k]->Reading());
    if (k < lastFrame_.size()) out.back().frame = lastFrame_[k];
  }
  return out;
}

std::vector<long> TrackerSet::LastFrameNumbers() const {
  return lastFrame_;
}

void TrackerSet::DrawOverlays(cv::Mat& bgr, const PrintLine& print) {
  int j = kFirstKindY;
  for (const auto& t : trackers_) {
    if (!t->running()) continue;
    const Tracker::Marks& m = t->marks();
    // A point without a value (no successful update yet) throws bad_optional_access, which
    // ends this tracker's drawing like any OpenCV failure would.
    try {
      cv::rectangle(bgr, m.refP1.value(), m.refP2.value(), Colors::Red, 2, kRefBoxLineType);
      cv::rectangle(bgr, m.p1.value(), m.p2.value(), t->color(), 1);
      cv::rectangle(bgr, m.cRefP1.value(), m.cRefP2.value(), Colors::Red, 2, kRefCentreLineType);
      cv::putText(bgr, t->kind(), cv::Point(kKindX, j), cv::FONT_HERSHEY_SIMPLEX, kTextScale,
                  t->color(), 1);
      cv::putText(bgr, "Setpoint", cv::Point(kKindX, kSetpointY), cv::FONT_HERSHEY_SIMPLEX,
                  kTextScale, Colors::Red, 1);
      j += kKindStepY;
    } catch (const std::exception&) {
      // cv::Exception is a std::exception too. A display problem is told but never changes
      // the measurement (the E digit of the telegram).
      PrintTo(print, "Error update tracker");
    }
  }
}

void TrackerSet::SetWarning(size_t k) {
  if (k < trackers_.size()) trackers_[k]->SetWarning();
}

void TrackerSet::Stop() {
  for (const auto& t : trackers_) t->Stop_tracker();
  trackers_.clear();
  lastFrame_.clear();
}

}  // namespace cvpos
