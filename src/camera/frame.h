#pragma once
// One camera picture as the frame loop hands it on: 8-bit BGR pixels with their number and
// capture time. Frames are shared read-only; a reader that draws on one copies it first.

#include <chrono>
#include <memory>

#include <opencv2/core.hpp>

namespace cvpos {

struct Frame {
  // 8-bit, 3-channel BGR at the camera's native size. Never written after the frame is made.
  cv::Mat image;
  // Counted from 1 for the first picture of the run; each picture the camera delivers gets
  // the next number, whatever source it came from. A recording replayed gives its pictures
  // the numbers they were recorded with instead.
  long number = 0;
  // When the picture arrived (steady clock), and the wall-clock time of the same moment.
  std::chrono::steady_clock::time_point captured{};
  std::chrono::system_clock::time_point capturedWall{};
};

using FramePtr = std::shared_ptr<const Frame>;

}  // namespace cvpos
