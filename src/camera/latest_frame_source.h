#pragma once
// A frame source that hands out copies of the frame loop's newest frame, for readers that
// still take frames one read at a time. Never blocks.

#include <memory>

#include "camera/frame_loop.h"
#include "camera/frame_source.h"

namespace cvpos {

class LatestFrameSource : public FrameSource {
 public:
  explicit LatestFrameSource(std::shared_ptr<FrameLoop> loop) : loop_(std::move(loop)) {}
  bool isOpened() const override { return loop_ && loop_->isOpened(); }
  bool read(cv::Mat& frame) override {
    FramePtr f = loop_ ? loop_->Latest() : nullptr;
    if (!f || loop_->inOutage()) return false;
    frame = f->image.clone();
    return true;
  }
  std::string describe() const override { return loop_ ? loop_->describe() : "no camera"; }

 private:
  std::shared_ptr<FrameLoop> loop_;
};

}  // namespace cvpos
