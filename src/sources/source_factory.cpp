#include "sources/source_factory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <opencv2/videoio.hpp>

#include "demo/demo_scene.h"
#include "record/replay_source.h"
#include "util/line_writer.h"
#include "util/picture_bound.h"

namespace cvpos {

namespace {

namespace fs = std::filesystem;

// Nominal rate of a file or image sequence that does not say its own.
constexpr double kDefaultFilePace = 25.0;
// A stream that does not answer its opening or stops delivering is given up after these, so a
// retry ends in seconds instead of FFmpeg's half minute.
constexpr int kStreamOpenTimeoutMs = 5000;
constexpr int kStreamReadTimeoutMs = 2000;
// Where the image-sequence reader looks for the first file, and how many files it reads on.
constexpr int kSequenceFirstSearch = 1000;
constexpr int kSequenceMaxFiles = 1000000;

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
  VideoIoSource(std::string path, const SourceOptions& options)
      : path_(std::move(path)), options_(options) {
    isPipeline_ = IsPipelineText(path_);
    isStream_ = isPipeline_ || path_.find("://") != std::string::npos;
    // A picture file or sequence over the bound is refused before any of it is decoded.
    if (isFile()) oversized_ = OversizedFileOf(path_);
    if (!oversized_.empty()) {
      Tell(oversized_ + "; not read");
      return;
    }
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
    if (!WithinBound(frame)) return false;
    if (isFile()) last_ = frame.clone();
    return true;
  }

  bool reopen() override {
    if (isFile() || !oversized_.empty()) return false;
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

  void Tell(const std::string& line) const {
    if (options_.print) {
      options_.print(line);
    } else {
      StandardOutput().Write(line);
    }
  }

  // A decoded picture over the bound (from a video or a format whose header was not judged) is
  // dropped, told once, and the read fails.
  bool WithinBound(cv::Mat& frame) {
    if (!OverPictureBound(frame.size())) return true;
    if (!toldOversized_) {
      Tell("Camera: " + OverBoundText("a picture of " + describe(), frame.size()) + "; dropped");
      toldOversized_ = true;
    }
    frame.release();
    return false;
  }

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
  // Why a picture file or sequence was refused; it is then never opened.
  std::string oversized_;
  bool toldOversized_ = false;
};

}  // namespace

std::string OversizedFileOf(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return OversizedPictureFile(path);
  // An image sequence ("shot_%04d.png"): every file it would read, from the first number
  // found among the first thousand on, as the reader itself looks for them.
  if (path.find('%') == std::string::npos) return "";
  // Only the "%d" / "%0Nd" form is filled in here; any other text is left to the reader.
  const size_t pct = path.find('%');
  size_t end = pct + 1;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
  if (end >= path.size() || path[end] != 'd' || end - pct > 3 ||
      path.find('%', end) != std::string::npos) {
    return "";
  }
  const bool zeros = end > pct + 1 && path[pct + 1] == '0';
  const int width = end > pct + 1 ? std::atoi(path.substr(pct + 1, end - pct - 1).c_str()) : 0;
  auto name = [&](int n) {
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) < width) {
      digits.insert(0, static_cast<size_t>(width) - digits.size(), zeros ? '0' : ' ');
    }
    return path.substr(0, pct) + digits + path.substr(end + 1);
  };
  int first = 0;
  while (first < kSequenceFirstSearch && !fs::is_regular_file(name(first), ec)) ++first;
  for (int n = first; n < first + kSequenceMaxFiles; ++n) {
    const std::string file = name(n);
    if (!fs::is_regular_file(file, ec)) break;
    if (std::string line = OversizedPictureFile(file); !line.empty()) return line;
  }
  return "";
}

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
  return std::make_unique<VideoIoSource>(text, options);
}

}  // namespace cvpos
