#pragma once
// Where camera pictures come from: a device index, a video file, an image sequence, a stream
// URL, or the built-in demo scene.

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual bool isOpened() const = 0;
  // Reads the next picture; false when none could be read.
  virtual bool read(cv::Mat& frame) = 0;
  // Tries to open the source again after an outage; false when it cannot or need not.
  virtual bool reopen() { return false; }
  // What the operator named, for messages ("device 0", "file vtest.avi", "demo scene").
  virtual std::string describe() const = 0;
};

// Parses the --camera argument: digits are a device index, "demo" or "demo:<options>" the
// demo scene, anything else a file, an image-sequence pattern or a stream URL for OpenCV.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text);

}  // namespace cvpos
