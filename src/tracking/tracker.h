#pragma once
// One tracker on one region: follows the box through its own camera frames every `tms` ms and
// turns it into the offsets dx, dy, dz against the reference of its delta method.

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "app/app.h"
#include "app/capture.h"

namespace cvpos {

// Raised when a tracker cannot start (capture closed, first frame unreadable, box refused,
// unknown kind); what() is the line to print.
class TrackerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Tracker : public std::enable_shared_from_this<Tracker> {
 public:
  // Builds and initialises the OpenCV tracker on a frame of its own and makes the reference
  // of the delta method that the "Delta method" list names. Throws TrackerStartError.
  Tracker(App& app, std::string tracker_type, cv::Rect bbox, std::shared_ptr<Capture> video_capture,
          cv::Scalar color);

  // A tracker of the given kind with no OpenCV tracker and no capture behind it: it is never
  // started. For tests of the code that only reads trackers' fields (output, telegram, lamps).
  struct Detached {};
  Tracker(App& app, Detached, std::string tracker_type, cv::Scalar color = cv::Scalar());

  void Start();
  void Stop_tracker();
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
};

}  // namespace cvpos
