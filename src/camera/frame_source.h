#pragma once
// Where camera pictures come from: a device index, a video file, an image sequence, a stream
// URL, a recording, or the demo scene.

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual bool isOpened() const = 0;
  // Reads the next picture; false when none could be read. May block until the camera
  // delivers; the frame loop calls it on its own thread, never on the GUI thread.
  virtual bool read(cv::Mat& frame) = 0;
  // The number the source gives the picture just read, 0 when it has none (a recording keeps
  // the numbers of the run it was made from, so two runs over it can be compared frame by
  // frame).
  virtual long frameNumber() const { return 0; }
  // Tries to open the source again after an outage; false when it cannot or need not.
  virtual bool reopen() { return false; }
  // What the operator named, for messages ("device 0", "file vtest.avi", "demo scene").
  virtual std::string describe() const = 0;
  // Pictures a second to read at for a source that does not block by itself (a file, a
  // still picture, the demo scene); 0 for one that delivers at its own pace (a camera, a
  // stream).
  virtual double pace() const { return 0.0; }
};

}  // namespace cvpos
