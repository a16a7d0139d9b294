#pragma once
// The one shared camera capture `cap`. It hands every reader a frame of its own, always 8-bit
// BGR, tells the operator once when pictures stop coming and once when they come back, and
// tries to reopen a lost device or stream now and then.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "camera/frame_source.h"

namespace cvpos {

class Capture {
 public:
  using Clock = std::chrono::steady_clock;

  Capture(std::unique_ptr<FrameSource> source, std::function<void(const std::string&)> print);

  bool isOpened() const;
  // Reads one frame for this reader alone; false when no picture could be read.
  bool read(cv::Mat& frame);

  FrameSource& source() { return *source_; }
  // True while reads fail (after the first failure, until the next good frame).
  bool inOutage() const { return outage_; }

  // How long to wait between attempts to reopen a lost source.
  static constexpr std::chrono::seconds kReopenInterval{5};

 private:
  std::unique_ptr<FrameSource> source_;
  std::function<void(const std::string&)> print_;
  bool outage_ = false;
  bool everRead_ = false;
  Clock::time_point lastReopen_{};
};

}  // namespace cvpos
