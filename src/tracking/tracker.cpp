/*
 * Wraps one OpenCV legacy tracker and turns the box it reports into offsets from a reference. The
 * constructor makes the OpenCV tracker, initialises it and stores the reference; Update then moves
 * the box and, on success, recomputes corners, centre and offsets from it. The delta method chosen
 * at construction decides which Create and Sett pair runs, and the Sett half relies on values that
 * its Create half and Update have already filled in.
 */
#include "tracking/tracker.h"

#include <exception>

#include "util/guard.h"
#include "util/line_writer.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

std::string BoxText(const cv::Rect2d& b) {
  return "(" + FormatWhole(b.x) + ", " + FormatWhole(b.y) + ", " + FormatWhole(b.width) + ", " +
         FormatWhole(b.height) + ")";
}

}  // namespace

bool IsTrackerKind(const std::string& kind) {
  return kind == "MEDIANFLOW" || kind == "MOSSE" || kind == "CSRT";
}

cv::Ptr<cv::legacy::Tracker> CreateLegacyTracker(const std::string& kind) {
  if (kind == "MEDIANFLOW") return cv::legacy::TrackerMedianFlow::create();
  if (kind == "MOSSE") return cv::legacy::TrackerMOSSE::create();
  if (kind == "CSRT") return cv::legacy::TrackerCSRT::create();
  return nullptr;
}

Tracker::Tracker(std::string kind, cv::Rect box, const cv::Mat& firstFrame, std::string deltaMethod,
                 cv::Scalar color, const TrackerFactory& make, PrintLine print)
    : kind_(std::move(kind)),
      bbox_(box),
      color_(color),
      deltaMethod_(std::move(deltaMethod)),
      print_(std::move(print)) {
  // An empty factory ends the same way as an unknown kind: no tracker, so the constructor throws
  // before it touches the picture.
  tracker_ = make ? make(kind_) : nullptr;
  if (!tracker_) {
    throw TrackerStartError("\"" + kind_ + "\" is not a tracker kind (MEDIANFLOW, CSRT or MOSSE)");
  }
  if (firstFrame.empty()) throw TrackerStartError("Cannot read video file");

  // OpenCV refuses some boxes by returning false and others (too thin for CSRT or MOSSE) by
  // throwing; either way this tracker has nothing to follow.
  bool ok = false;
  std::string why;
  try {
    ok = tracker_->init(firstFrame, bbox_);
  } catch (const cv::Exception& e) {
    why = ": " + OneLine(e.what());
  } catch (const std::exception& e) {
    why = ": " + OneLine(e.what());
  }
  if (!ok) {
    throw TrackerStartError("Cannot start tracker " + kind_ + " on the region " + BoxText(bbox_) +
                            why);
  }

  // Set here for an unknown delta method too, so refBox() gives the starting box even when neither
  // Create function runs.
  refBox_ = bbox_;
  if (deltaMethod_ == kMarkedObject) {
    Create_offsett_from_ref_bbox();
  } else if (deltaMethod_ == kSenterScreen) {
    Create_offsett_from_center_screen(firstFrame.size());
  } else {
    PrintTo(print_, "Delta method \"" + deltaMethod_ + "\" is not known: tracker " + kind_ +
                        " keeps its offsets at 0");
  }
}

void PrintTo(const PrintLine& print, const std::string& line) {
  if (print) {
    print(line);
    return;
  }
  StandardOutput().Write(line);
}

void Tracker::Stop_tracker() {
  running_ = false;
}

bool Tracker::Update(const cv::Mat& frame) {
  if (!running_) return false;
  error_ = false;

  // A tick without a picture counts as a failed update; OpenCV never sees an empty frame.
  if (frame.empty()) {
    error_ = true;
    return false;
  }

  bool ok = false;
  std::string fault;
  try {
    // OpenCV writes the new box straight into bbox_, while the marks, centre and offsets below
    // change only once the update has returned true.
    ok = tracker_->update(frame, bbox_);
  } catch (const cv::Exception& e) {
    fault = OneLine(e.what());
  } catch (const std::exception& e) {
    fault = OneLine(e.what());
  }
  // A plain false from OpenCV leaves fault empty, so it sets the error without printing a line.
  if (!fault.empty() && !updateFaultShown_) {
    // Shown once per run of failures, not at every frame.
    PrintTo(print_, "Tracker " + kind_ + ": update failed: " + fault);
    updateFaultShown_ = true;
  }
  if (!ok) {
    error_ = true;
    return false;
  }
  updateFaultShown_ = false;
  everUpdated_ = true;

  const double x = bbox_.x, y = bbox_.y, w = bbox_.width, h = bbox_.height;
  marks_.p1 = cv::Point(TruncateToInt(x), TruncateToInt(y));
  marks_.p2 = cv::Point(TruncateToInt(x + w), TruncateToInt(y + h));
  // The centre is taken from the unrounded box: x 10.6 and width 5 give 13.1, stored as 13. It
  // must be set before the offset functions below, which read it with value().
  centerXbbox_ = TruncateToInt(x + w / 2);
  centerYbbox_ = TruncateToInt(y + h / 2);

  if (deltaMethod_ == kMarkedObject) {
    Sett_offsett_from_ref_bbox();
  } else if (deltaMethod_ == kSenterScreen) {
    Sett_offsett_from_center_screen();
  }
  return true;
}

void Tracker::Create_offsett_from_ref_bbox() {
  refBox_ = bbox_;
  const double rx = refBox_.x, ry = refBox_.y, rw = refBox_.width, rh = refBox_.height;
  marks_.refP1 = cv::Point(TruncateToInt(rx), TruncateToInt(ry));
  marks_.refP2 = cv::Point(TruncateToInt(rx + rw), TruncateToInt(ry + rh));
  centerXrefBox_ = TruncateToInt(rx + rw / 2);
  centerYrefBox_ = TruncateToInt(ry + rh / 2);
}

void Tracker::Sett_offsett_from_ref_bbox() {
  const cv::Point c(centerXrefBox_.value(), centerYrefBox_.value());
  marks_.cRefP1 = c;
  marks_.cRefP2 = c;
  // With a reference centre of (100, 80) and a box centre of (110, 90), dx is -10 and dy is 10.
  // Sett_offsett_from_center_screen uses the opposite signs for both.
  dx_ = static_cast<double>(c.x - centerXbbox_.value());
  dy_ = static_cast<double>(centerYbbox_.value() - c.y);
  // Positive when the box has become lower than at the start, negative when it has grown.
  dz_ = refBox_.height - bbox_.height;
}

void Tracker::Create_offsett_from_center_screen(cv::Size frame) {
  refBox_ = bbox_;
  // An odd size loses its half pixel: a height of 481 gives 240.
  centerFrameY_ = TruncateToInt(frame.height / 2.0);
  centerFrameX_ = TruncateToInt(frame.width / 2.0);
}

void Tracker::Sett_offsett_from_center_screen() {
  const double rw = refBox_.width, rh = refBox_.height;
  const int cx = centerFrameX_.value(), cy = centerFrameY_.value();
  // The reference box has the starting size but sits around the frame centre: with cx 320 and a
  // width of 51 its sides are at 294 and 345.
  marks_.refP1 = cv::Point(TruncateToInt(cx - rw / 2), TruncateToInt(cy - rh / 2));
  marks_.refP2 = cv::Point(TruncateToInt(cx + rw / 2), TruncateToInt(cy + rh / 2));
  marks_.cRefP1 = cv::Point(cx, cy);
  marks_.cRefP2 = cv::Point(cx, cy);
  dx_ = static_cast<double>(centerXbbox_.value() - cx);
  dy_ = static_cast<double>(cy - centerYbbox_.value());
  dz_ = rh - bbox_.height;
}

std::optional<cv::Point> Tracker::centre() const {
  if (!centerXbbox_ || !centerYbbox_) return std::nullopt;
  return cv::Point(*centerXbbox_, *centerYbbox_);
}

// The frame number is not filled in here, because the tracker does not know it;
// TrackerSet::Readings adds it.
TrackerReading Tracker::Reading() const {
  TrackerReading r;
  r.kind = kind_;
  r.dx = dx_;
  r.dy = dy_;
  r.dz = dz_;
  r.running = running_;
  r.error = error_;
  r.warning = warning_;
  r.everUpdated = everUpdated_;
  return r;
}

}  // namespace cvpos
