#pragma once
// One tracker on one region: follows the box through the frames it is handed and turns it into
// the offsets dx, dy, dz against the reference of its delta method. It owns no camera, timer or
// window: whoever runs it hands it each frame.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "measurement/measurement.h"

namespace cvpos {

// The texts of the "Delta method" list that name a method.
inline const std::string kMarkedObject = "Marked object";
inline const std::string kSenterScreen = "Senter screen";

// Raised when a tracker cannot start (unknown kind, no picture, box refused); what() is the
// line to print.
class TrackerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a tracker sends a line for the operator (one line, no line break).
using PrintLine = std::function<void(const std::string&)>;
// Hands `line` to `print`, or without one to standard output's line writer.
void PrintTo(const PrintLine& print, const std::string& line);

// True for the texts that name a tracker kind: "MEDIANFLOW", "MOSSE", "CSRT" (exact match).
bool IsTrackerKind(const std::string& kind);

// Makes the OpenCV tracker of a kind, or nullptr when the text names none. Tests hand the
// constructor their own factory to script what init and update give back.
using TrackerFactory = std::function<cv::Ptr<cv::legacy::Tracker>(const std::string& kind)>;
cv::Ptr<cv::legacy::Tracker> CreateLegacyTracker(const std::string& kind);

class Tracker {
 public:
  // The points the overlay draws, frame pixels; each has no value until it is first made.
  struct Marks {
    // Reference box corners: made at construction ("Marked object") or by each successful
    // update ("Senter screen").
    std::optional<cv::Point> refP1, refP2;
    // Current box corners, made by each successful update.
    std::optional<cv::Point> p1, p2;
    // The reference centre, both corners the same point; made by each successful update.
    std::optional<cv::Point> cRefP1, cRefP2;
  };

  // Builds the OpenCV tracker of `kind`, initialises it on `firstFrame` (the picture the box was
  // drawn on) and makes the reference of `deltaMethod`, which the tracker keeps for its life.
  // A method text that names none is reported through `print` and leaves the offsets at 0.
  // `print` is kept for the update's failure lines (PrintTo).
  // Throws TrackerStartError. The tracker runs from construction until Stop_tracker.
  Tracker(std::string kind, cv::Rect box, const cv::Mat& firstFrame, std::string deltaMethod,
          cv::Scalar color, const TrackerFactory& make = CreateLegacyTracker,
          PrintLine print = nullptr);

  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // One tick's work on `frame`: clears the error, updates the OpenCV tracker and, when that
  // succeeds, the corners, centre and offsets. An empty frame or an update that fails or throws
  // sets the error and keeps the offsets; a throw is printed once per run of failures. A stopped
  // tracker ignores the call. Returns whether the update succeeded.
  bool Update(const cv::Mat& frame);
  // After this, Update does nothing and the tracker no longer counts as running.
  void Stop_tracker();

  // The jump check saw a jump; stays for the tracker's life.
  void SetWarning() { warning_ = true; }

  const std::string& kind() const { return kind_; }
  const cv::Scalar& color() const { return color_; }
  const std::string& deltaMethod() const { return deltaMethod_; }
  // The box the last update gave back (the drawn box before any); also after a failed update.
  const cv::Rect2d& box() const { return bbox_; }
  // The box the tracker was started on.
  const cv::Rect2d& refBox() const { return refBox_; }
  // Centre of the current box, truncated; no value before the first successful update.
  std::optional<cv::Point> centre() const;
  const Marks& marks() const { return marks_; }
  double dx() const { return dx_; }
  double dy() const { return dy_; }
  double dz() const { return dz_; }
  bool running() const { return running_; }
  bool error() const { return error_; }
  bool warning() const { return warning_; }
  // The reading of this tracker in the measurement.
  TrackerReading Reading() const;

 private:
  // "Marked object": the reference is the box at the start; offsets from its centre.
  void Create_offsett_from_ref_bbox();
  void Sett_offsett_from_ref_bbox();
  // "Senter screen": the reference is the centre of the first picture, with the size of the
  // box at the start.
  void Create_offsett_from_center_screen(cv::Size frame);
  void Sett_offsett_from_center_screen();

  std::string kind_;
  cv::Rect2d bbox_;
  cv::Scalar color_;
  std::string deltaMethod_;
  PrintLine print_;
  cv::Ptr<cv::legacy::Tracker> tracker_;

  bool running_ = true;
  bool error_ = false;
  bool warning_ = false;
  bool everUpdated_ = false;
  double dx_ = 0.0, dy_ = 0.0, dz_ = 0.0;

  Marks marks_;
  std::optional<int> centerXbbox_, centerYbbox_;
  cv::Rect2d refBox_;
  // "Marked object": the reference centre.
  std::optional<int> centerXrefBox_, centerYrefBox_;
  // "Senter screen": the frame centre.
  std::optional<int> centerFrameX_, centerFrameY_;

  // An exception from OpenCV's update has been printed and no update has succeeded since.
  bool updateFaultShown_ = false;
};

}  // namespace cvpos
