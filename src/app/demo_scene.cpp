/*
 * Hands out the same single-colour 640x480 picture on every read, without an end, whatever options
 * are passed.
 */
#include "app/demo_scene.h"

namespace cvpos {

namespace {
class BlankDemo : public FrameSource {
 public:
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    // A new buffer per read, so overlays drawn on one picture do not carry into the next.
    frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
    return true;
  }
  std::string describe() const override { return "demo scene"; }
};
}  // namespace

std::unique_ptr<FrameSource> MakeDemoSource(const std::string&) {
  return std::make_unique<BlankDemo>();
}

}  // namespace cvpos
