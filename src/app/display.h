#pragma once
// The displayed picture: a frame turned to RGB and stretched to exactly 1024x720.

#include <opencv2/core.hpp>

#include "app/app.h"

namespace cvpos {

constexpr int kDisplayWidth = 1024;
constexpr int kDisplayHeight = 720;

// BGR frame -> RGB picture of 1024x720, aspect ratio not kept. `out` is reused when it
// already has the right size, so the pump allocates nothing per frame in steady state.
void MakeDisplayPicture(const cv::Mat& bgr, cv::Mat& out);

// Converts a frame and makes it the picture of the video label `label_vid_1`.
void ShowPicture(App& app, const cv::Mat& bgr);

}  // namespace cvpos
