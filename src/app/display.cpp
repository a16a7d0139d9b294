#include "app/display.h"

#include <opencv2/imgproc.hpp>

namespace cvpos {

void MakeDisplayPicture(const cv::Mat& bgr, cv::Mat& out) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, out, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
}

void ShowPicture(App& app, const cv::Mat& bgr) {
  // A new buffer per picture: the label keeps the previous one alive until it is replaced.
  cv::Mat picture;
  MakeDisplayPicture(bgr, picture);
  app.view.SetPicture(picture);
}

}  // namespace cvpos
