/*
 * Each read fetches a picture, with at most one reopen and retry, converts it, then compares the
 * outcome with the stored outage state so that only a change prints.
 */
#include "camera/capture.h"

#include <opencv2/imgproc.hpp>

namespace cvpos {

Capture::Capture(std::unique_ptr<FrameSource> source,
                 std::function<void(const std::string&)> print)
    : source_(std::move(source)), print_(std::move(print)), lastReopen_(Clock::now()) {}

bool Capture::isOpened() const { return source_ && source_->isOpened(); }

bool Capture::read(cv::Mat& frame) {
  cv::Mat raw;
  bool ok = source_ && source_->read(raw) && !raw.empty();
  // Time counts from construction or the last attempt, successful or not: a source failing after 2
  // s is first reopened by a read at 5 s or later.
  if (!ok && source_ && Clock::now() - lastReopen_ >= kReopenInterval) {
    lastReopen_ = Clock::now();
    if (source_->reopen()) ok = source_->read(raw) && !raw.empty();
  }
  if (ok) {
    if (raw.depth() != CV_8U) {
      // 16-bit 32768 becomes 128; 65535 rounds to 256 and saturates to 255.
      double scale = raw.depth() == CV_16U ? 1.0 / 256.0 : 1.0;
      raw.convertTo(raw, CV_8U, scale);
    }
    if (raw.channels() == 1) {
      cv::cvtColor(raw, frame, cv::COLOR_GRAY2BGR);
    } else if (raw.channels() == 4) {
      cv::cvtColor(raw, frame, cv::COLOR_BGRA2BGR);
    } else if (raw.channels() == 3) {
      frame = raw;
    } else {
      // Another layout, such as two channels, counts as a failed read but triggers no reopen in
      // this call.
      ok = false;
    }
  }
  if (!ok) {
    frame.release();
    if (!outage_) {
      outage_ = true;
      if (print_) {
        std::string what = source_ ? source_->describe() : std::string("no camera");
        print_(everRead_ ? "Camera: no picture from " + what + " (waiting for it to return)"
                         : "Camera: cannot read a picture from " + what);
      }
    }
    return false;
  }
  // A null source never gets here, because ok requires one.
  if (outage_ && print_) print_("Camera: pictures from " + source_->describe() + " arriving");
  outage_ = false;
  everRead_ = true;
  return true;
}

}  // namespace cvpos
