#pragma once
// The trackers of one "Start Tracker": built together on the picture the box was drawn on,
// updated together on one frame per cycle, drawn together into the live view.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/frame.h"
#include "measurement/measurement.h"
#include "tracking/tracker.h"

namespace cvpos {

// What a start needs from the panel.
struct TrackingSettings {
  // The texts of tracker lists 1 to 3: a kind, or "0" for no tracker.
  std::array<std::string, 3> kinds{"0", "0", "0"};
  // The text of the "Delta method" list.
  std::string deltaMethod = kMarkedObject;
};

// Not thread-safe: one owner starts, updates, reads and draws it.
class TrackerSet {
 public:
  // Lists that build trackers, in order, with the colour of each (Aqua, Lime, Yellow).
  static const std::array<cv::Scalar, 3> kListColours;

  explicit TrackerSet(TrackerFactory make = CreateLegacyTracker) : make_(std::move(make)) {}

  // Drops the running trackers, then builds one tracker for each list that is not "0",
  // initialised on `drawnOn`, the picture the operator drew `box` on. A list naming no kind is
  // reported and skipped; a tracker that cannot start is reported and nothing starts.
  // Returns whether any tracker started.
  bool Start(const TrackingSettings& settings, cv::Rect box, const Frame& drawnOn,
             const PrintLine& print);
  // Every running tracker updates on this one frame.
  void Update(const Frame& frame);
  // One reading per tracker, in order of creation.
  std::vector<TrackerReading> Readings() const;
  // The number of the frame of each tracker's last successful update (0 before its first).
  std::vector<long> LastFrameNumbers() const;
  // Draws every running tracker's reference, box, centre and kind into `bgr` in place. A tracker
  // whose marks cannot all be drawn prints "Error update tracker"; its reading is unchanged.
  void DrawOverlays(cv::Mat& bgr, const PrintLine& print);
  // The jump check found tracker k (0-based, order of creation) jumping; out of range is ignored.
  void SetWarning(size_t k);
  // Stops and drops every tracker.
  void Stop();

  bool empty() const { return trackers_.empty(); }
  size_t size() const { return trackers_.size(); }
  // Tracker k in order of creation (0-based).
  const Tracker& at(size_t k) const { return *trackers_.at(k); }

 private:
  TrackerFactory make_;
  std::vector<std::unique_ptr<Tracker>> trackers_;
  std::vector<long> lastFrame_;
};

}  // namespace cvpos
