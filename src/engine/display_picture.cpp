#include "engine/display_picture.h"

#include <opencv2/imgproc.hpp>

namespace cvpos {

void MakeDisplayPicture(const cv::Mat& bgr, cv::Mat& out) {
  // Scaled first, then widened to four bytes a pixel: Qt's RGB32 is B, G, R, 0xff in memory on
  // this byte order, so Qt draws it without a conversion of its own.
  cv::Mat scaled;
  cv::resize(bgr, scaled, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(scaled, out, cv::COLOR_BGR2BGRA);
}

}  // namespace cvpos
