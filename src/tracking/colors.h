#pragma once
// The drawing palette, BGR.

#include <opencv2/core.hpp>

namespace cvpos {

struct Colors {
  static inline const cv::Scalar Aqua{255, 255, 0};    // trackers of tracker list 1
  static inline const cv::Scalar Lime{0, 255, 0};      // trackers of tracker list 2
  static inline const cv::Scalar Yellow{0, 255, 255};  // trackers of tracker list 3
  static inline const cv::Scalar Red{0, 0, 255};       // reference box, centre, "Setpoint"
};

}  // namespace cvpos
