#include "app/display.h"

#include <opencv2/imgproc.hpp>

namespace cvpos {

void MakeDisplayPicture(const cv::Mat& bgr, cv::Mat& out) {
  // Scaled first, then widened to four bytes a pixel: Qt's RGB32 is B, G, R, 0xff in memory on
  // this byte order, so Qt draws it without a conversion of its own.
  cv::Mat scaled;
  cv::resize(bgr, scaled, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(scaled, out, cv::COLOR_BGR2BGRA);
}

void ShowPicture(App& app, const cv::Mat& bgr) {
  // A new buffer per picture: the label keeps the previous one alive until it is replaced.
  cv::Mat picture;
  MakeDisplayPicture(bgr, picture);
  app.view.SetPicture(picture);
}

}  // namespace cvpos
