/*
 * Decides from recent corner detections whether the board is held still in a view worth taking.
 * AutoCapture keeps a sliding window of them and passes it to DecideCapture, which stores nothing
 * and stops at the first test that fails. The order is board found, enough detections, small
 * movement, then distance from the views taken.
 */
#include "calibration/auto_capture.h"

#include <algorithm>
#include <cmath>

namespace cvpos {

namespace {

double MeanMovement(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  // Both lists need the same nonzero length, which the caller's found() check ensures.
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

}  // namespace

CaptureDecision DecideCapture(const std::vector<std::vector<cv::Point2f>>& detections,
                              cv::Size pattern, cv::Size picture, const Coverage& taken,
                              const AutoCaptureSettings& settings) {
  CaptureDecision d;
  const size_t corners = static_cast<size_t>(std::max(0, pattern.area()));
  auto found = [&](const std::vector<cv::Point2f>& c) { return !c.empty() && c.size() == corners; };
  if (detections.empty() || !found(detections.back())) return d;

  const std::vector<cv::Point2f>& current = detections.back();
  d.view = ComputeViewParameters(current, pattern, picture);

  // With five steady detections and seven entries, the loop below compares entries 2 to 5 with
  // entry 6; a setting of 1 compares nothing and leaves the motion at 0.
  const size_t need = static_cast<size_t>(std::max(1, settings.steadyDetections));
  if (detections.size() < need) {
    d.verdict = CaptureVerdict::Moving;
    return d;
  }
  // Against the current detection rather than frame to frame, so a slow drift adds up.
  for (size_t i = detections.size() - need; i + 1 < detections.size(); ++i) {
    if (!found(detections[i])) {
      d.verdict = CaptureVerdict::Moving;
      return d;
    }
    d.motionPx = std::max(d.motionPx, MeanMovement(detections[i], current));
  }
  if (d.motionPx > settings.maxMotionPx) {
    d.verdict = CaptureVerdict::Moving;
    return d;
  }
  d.nearestDistance = taken.NearestDistance(d.view);
  d.verdict =
      d.nearestDistance > settings.minDistance ? CaptureVerdict::Take : CaptureVerdict::TooClose;
  return d;
}

CaptureDecision AutoCapture::Consider(const std::vector<cv::Point2f>& corners, cv::Size picture,
                                      const Coverage& taken) {
  // A missed detection is stored too, so it blocks a capture until it has left the window.
  recent_.push_back(corners);
  while (static_cast<int>(recent_.size()) > std::max(1, settings_.steadyDetections)) {
    recent_.pop_front();
  }
  return DecideCapture({recent_.begin(), recent_.end()}, pattern_, picture, taken, settings_);
}

}  // namespace cvpos
