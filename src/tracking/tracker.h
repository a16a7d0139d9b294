#pragma once
// One tracker on one region: follows the box through its own camera frames every `tms` ms and
// turns it into the offsets dx, dy, dz against the reference of its delta method.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "app/app.h"
#include "camera/capture.h"

namespace cvpos {

// The texts of the "Delta method" list that name a method.
inline const std::string kMarkedObject = "Marked object";
inline const std::string kSenterScreen = "Senter screen";

// Raised when a tracker cannot start (capture closed, first frame unreadable, box refused,
// unknown kind); what() is the line to print.
class TrackerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for the texts that name a tracker kind: "MEDIANFLOW", "MOSSE", "CSRT" (exact match).
bool IsTrackerKind(const std::string& kind);

// Makes the OpenCV tracker of a kind, or nullptr when the text names none. Tests hand the
// constructor their own factory to script what init and update give back.
using TrackerFactory = std::function<cv::Ptr<cv::legacy::Tracker>(const std::string& kind)>;
cv::Ptr<cv::legacy::Tracker> CreateLegacyTracker(const std::string& kind);

class Tracker : public std::enable_shared_from_this<Tracker> {
 public:
  // Builds and initialises the OpenCV tracker on a frame of its own and makes the reference
  // of the delta method that the "Delta method" list names. Throws TrackerStartError.
  // Must be owned by a std::shared_ptr: its tick timers keep it alive.
  Tracker(App& app, std::string tracker_type, cv::Rect bbox, std::shared_ptr<Capture> video_capture,
          cv::Scalar color);
  // The same with the OpenCV tracker made by `make` instead of CreateLegacyTracker.
  Tracker(App& app, std::string tracker_type, cv::Rect bbox, std::shared_ptr<Capture> video_capture,
          cv::Scalar color, const TrackerFactory& make);

  // A tracker of the given kind with no OpenCV tracker and no capture behind it: it is never
  // started. For tests of the code that only reads trackers' fields (output, telegram, lamps).
  struct Detached {};
  Tracker(App& app, Detached, std::string tracker_type, cv::Scalar color = cv::Scalar());

  // Sets tracker_running and runs the first tick at once. A tracker whose tick chain is still
  // alive gets no second chain, so it never ticks twice per period.
  void Start();
  void Stop_tracker();
  // One tracker tick; re-arms itself after `tms` ms while tracker_running is set.
  void Run();

  void Create_offsett_from_ref_bbox();
  void Sett_offsett_from_ref_bbox();
  void Create_offsett_from_center_screen();
  void Sett_offsett_from_center_screen();

  App& app;
  cv::Rect2d bbox;
  std::string tracker_type;
  std::shared_ptr<Capture> cap;
  cv::Scalar color;
  bool tracker_running = false;
  bool error = false;
  bool warning = false;
  double dx = 0.0, dy = 0.0, dz = 0.0;
  cv::Ptr<cv::legacy::Tracker> tracker;
  bool ok = false;
  cv::Mat frame;
  std::optional<cv::Point> p1, p2;
  std::optional<int> centerXbbox, centerYbbox;
  cv::Rect2d refBox;
  std::optional<cv::Point> refP1, refP2;
  std::optional<int> centerXrefBox, centerYrefBox;
  std::optional<cv::Point> cRefP1, cRefP2;
  std::optional<int> centerFrameX, centerFrameY;
  // The delta method read at construction; the tracker keeps it for its whole life.
  std::string delta_method;

 private:
  // The work of one tick, between the running test and the re-arming.
  void Tick();

  // A tick timer of this tracker is armed and has not run yet.
  bool tickArmed_ = false;
  // An exception from OpenCV's update has been printed and no update has succeeded since.
  bool updateFaultShown_ = false;
};

}  // namespace cvpos
