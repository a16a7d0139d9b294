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
  // The two halves of read(), for a source whose decoding costs: grab() takes the next picture
  // off the camera without decoding it (it may block like read()); retrieve() decodes the
  // picture grabbed last, at most once, never while grab() runs. The frame loop grabs every
  // picture and retrieves only those a consumer takes. A source without its own halves reads
  // whole in grab().
  virtual bool grab() { return read(grabbed_); }
  virtual bool retrieve(cv::Mat& frame) {
    frame = grabbed_;
    grabbed_.release();
    return !frame.empty();
  }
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

 private:
  cv::Mat grabbed_;
};

}  // namespace cvpos
