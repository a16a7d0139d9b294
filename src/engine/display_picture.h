#pragma once
// The displayed picture: a frame stretched to exactly 1024x720, as 32-bit BGRA pixels (Qt's
// native RGB32 layout), so showing it costs Qt no conversion.

#include <opencv2/core.hpp>

namespace cvpos {

constexpr int kDisplayWidth = 1024;
constexpr int kDisplayHeight = 720;

// BGR frame -> BGRA picture of 1024x720 (alpha 255), aspect ratio not kept. `out` is reused when it
// already has the right size, so the pump allocates nothing per frame in steady state.
void MakeDisplayPicture(const cv::Mat& bgr, cv::Mat& out);

}  // namespace cvpos
