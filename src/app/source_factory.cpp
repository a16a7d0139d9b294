#include "app/source_factory.h"

#include <opencv2/videoio.hpp>

#include "demo/demo_scene.h"
#include "record/replay_source.h"

namespace cvpos {

namespace {

// Nominal rate of a file or image sequence that does not say its own.
constexpr double kDefaultFilePace = 25.0;
// A stream that does not answer its opening or stops delivering is given up after these, so a
// retry ends in seconds instead of FFmpeg's half minute.
constexpr int kStreamOpenTimeoutMs = 5000;
constexpr int kStreamReadTimeoutMs = 2000;

// A GStreamer pipeline ending in an application sink ("videotestsrc ... ! appsink").
bool IsPipelineText(const std::string& s) {
  return s.find(" ! ") != std::string::npos && s.find("appsink") != std::string::npos;
}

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
  VideoIoSource(int device, const SourceOptions& options)
      : device_(device), isDevice_(true), options_(options) {
    open();
  }
  explicit VideoIoSource(std::string path) : path_(std::move(path)) {
    isPipeline_ = IsPipelineText(path_);
    isStream_ = isPipeline_ || path_.find("://") != std::string::npos;
    open();
  }

  bool isOpened() const override { return cap_.isOpened(); }

  bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }

  // Takes the picture off the device or stream; decoding waits for retrieve().
  bool grab() override {
    repeatLast_ = false;
    if (!cap_.isOpened()) return false;
    if (cap_.grab()) return true;
    if (!isFile()) return false;
    // A file or an image sequence starts again from its beginning when it ends, as a camera
    // would go on delivering pictures; a single still picture simply repeats.
    cap_.set(cv::CAP_PROP_POS_FRAMES, 0);
    if (cap_.grab()) return true;
    cap_.release();
    open();
    if (cap_.isOpened() && cap_.grab()) return true;
    repeatLast_ = !last_.empty();
    return repeatLast_;
  }

  bool retrieve(cv::Mat& frame) override {
    if (repeatLast_) {
      frame = last_.clone();
      return true;
    }
    if (!cap_.retrieve(frame) || frame.empty()) return false;
    if (isFile()) last_ = frame.clone();
    return true;
  }

  bool reopen() override {
    if (isFile()) return false;
    cap_.release();
    open();
    return cap_.isOpened();
  }

  std::string describe() const override {
    if (isDevice_) return "camera device " + std::to_string(device_);
    if (isPipeline_) return "pipeline " + path_;
    if (isStream_) return "stream " + path_;
    return "file " + path_;
  }

  double pace() const override {
    if (!isFile()) return 0.0;
    const double fps = cap_.isOpened() ? cap_.get(cv::CAP_PROP_FPS) : 0.0;
    return fps > 0.5 && fps < 1000.0 ? fps : kDefaultFilePace;
  }

 private:
  bool isFile() const { return !isDevice_ && !isStream_; }

  void open() {
    if (isDevice_) {
      cap_.open(device_);
      // The camera gives what it can; the frame loop reports what actually arrives.
      if (options_.width > 0 && options_.height > 0) {
        cap_.set(cv::CAP_PROP_FRAME_WIDTH, options_.width);
        cap_.set(cv::CAP_PROP_FRAME_HEIGHT, options_.height);
      }
      if (options_.fps > 0) cap_.set(cv::CAP_PROP_FPS, options_.fps);
    } else if (isPipeline_) {
      // A live pipeline blocks at its own rate, as a camera does.
      cap_.open(path_, cv::CAP_GSTREAMER);
    } else if (isStream_) {
      cap_.open(path_, cv::CAP_ANY,
                {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kStreamOpenTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                 kStreamReadTimeoutMs});
    } else {
      cap_.open(path_);
    }
  }

  cv::VideoCapture cap_;
  int device_ = 0;
  std::string path_;
  bool isDevice_ = false;
  bool isStream_ = false;
  bool isPipeline_ = false;
  SourceOptions options_;
  // The last picture of a file, shown again when the file can no longer be read.
  cv::Mat last_;
  bool repeatLast_ = false;
};

}  // namespace

bool IsDemoSourceText(const std::string& text) {
  return text == "demo" || text.rfind("demo:", 0) == 0;
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text, const SourceOptions& options) {
  if (AllDigits(text) && text.size() < 6) {
    return std::make_unique<VideoIoSource>(std::stoi(text), options);
  }
  if (IsRecordingDir(text)) return OpenRecording(text, options.replayFast, options.print);
  if (IsDemoSourceText(text)) {
    return MakeDemoSource(text == "demo" ? std::string() : text.substr(5));
  }
  return std::make_unique<VideoIoSource>(text);
}

}  // namespace cvpos
