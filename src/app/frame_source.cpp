#include "app/frame_source.h"

#include <opencv2/videoio.hpp>

#include "app/demo_scene.h"

namespace cvpos {

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A camera device, a video file, an image sequence or a stream, through OpenCV's videoio.
class VideoIoSource : public FrameSource {
 public:
  VideoIoSource(int device) : device_(device), isDevice_(true) { open(); }
  explicit VideoIoSource(std::string path) : path_(std::move(path)) {
    isStream_ = path_.find("://") != std::string::npos;
    open();
  }

  bool isOpened() const override { return cap_.isOpened(); }

  bool read(cv::Mat& frame) override {
    if (!cap_.isOpened()) return false;
    if (cap_.read(frame) && !frame.empty()) return true;
    // A file or an image sequence starts again from its beginning when it ends, as a camera
    // would go on delivering pictures.
    if (!isDevice_ && !isStream_) {
      cap_.set(cv::CAP_PROP_POS_FRAMES, 0);
      return cap_.read(frame) && !frame.empty();
    }
    return false;
  }

  bool reopen() override {
    if (!isDevice_ && !isStream_) return false;
    cap_.release();
    open();
    return cap_.isOpened();
  }

  std::string describe() const override {
    if (isDevice_) return "camera device " + std::to_string(device_);
    if (isStream_) return "stream " + path_;
    return "file " + path_;
  }

 private:
  void open() {
    if (isDevice_) {
      cap_.open(device_);
    } else {
      cap_.open(path_);
    }
  }

  cv::VideoCapture cap_;
  int device_ = 0;
  std::string path_;
  bool isDevice_ = false;
  bool isStream_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text) {
  if (AllDigits(text) && text.size() < 6) return std::make_unique<VideoIoSource>(std::stoi(text));
  if (text == "demo" || text.rfind("demo:", 0) == 0) {
    return MakeDemoSource(text == "demo" ? std::string() : text.substr(5));
  }
  return std::make_unique<VideoIoSource>(text);
}

}  // namespace cvpos
