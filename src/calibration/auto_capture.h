#pragma once
// Whether the calibration window should take a picture by itself: the board is found, held
// still (a moving board blurs and its corners lag the picture), and shows something the views
// taken so far do not already have.

#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/coverage.h"

namespace cvpos {

struct AutoCaptureSettings {
  // Detections that must all find the board, the current one included, before it counts as
  // held still. At the 20 ms preview this is a tenth of a second.
  int steadyDetections = 5;
  // Largest mean corner movement, in pixels, from any of those detections to the current one.
  double maxMotionPx = 3.0;
  // A view closer than this to every view taken (ParameterDistance) adds nothing new.
  double minDistance = 0.2;
};

enum class CaptureVerdict {
  NoBoard,   // the current detection found no board
  Moving,    // found, but not in enough detections in a row, or moved too much across them
  TooClose,  // steady, but too much like a view already taken
  Take,      // take the picture now
};

struct CaptureDecision {
  CaptureVerdict verdict = CaptureVerdict::NoBoard;
  // Largest mean corner movement over the detections looked at; 0 when not measured.
  double motionPx = 0;
  // Parameter distance to the nearest view taken (infinity with none); 0 when not measured.
  double nearestDistance = 0;
  // The current view's parameters, set whenever the board was found.
  ViewParameters view;
};

// The decision from the latest detections, oldest first, the current one last; an empty entry
// is a detection that found no board. Only the last `steadyDetections` entries are looked at.
// `pattern` and `picture` as for ComputeViewParameters; a found entry with another corner
// count than `pattern` needs counts as not found.
CaptureDecision DecideCapture(const std::vector<std::vector<cv::Point2f>>& detections,
                              cv::Size pattern, cv::Size picture, const Coverage& taken,
                              const AutoCaptureSettings& settings = {});

// Keeps the latest detections for DecideCapture, one call per detection.
class AutoCapture {
 public:
  explicit AutoCapture(cv::Size pattern, AutoCaptureSettings settings = {})
      : pattern_(pattern), settings_(settings) {}

  // Records the current detection (empty: no board) and decides on it.
  CaptureDecision Consider(const std::vector<cv::Point2f>& corners, cv::Size picture,
                           const Coverage& taken);

  // Forgets the detections, as when the camera restarts.
  void Reset() { recent_.clear(); }

 private:
  cv::Size pattern_;
  AutoCaptureSettings settings_;
  std::deque<std::vector<cv::Point2f>> recent_;
};

}  // namespace cvpos
