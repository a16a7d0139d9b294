#pragma once
// An OpenCV legacy tracker whose init and update results a test writes in advance.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "tracking/tracker.h"

namespace cvpos::testing {

struct TrackerScript {
  struct Step {
    bool ok = true;
    cv::Rect2d box;
    bool raise = false;  // throw a cv::Exception instead of answering
  };
  bool initOk = true;
  bool initRaises = false;
  std::deque<Step> updates;  // consumed front first; an empty script answers "failed"
  int initCalls = 0;
  int updateCalls = 0;
  // The pixels each call was handed, to tell which frame a tracker worked on.
  std::vector<const uchar*> initFrames;
  std::vector<const uchar*> updateFrames;
};

class ScriptedLegacyTracker : public cv::legacy::Tracker {
 public:
  explicit ScriptedLegacyTracker(std::shared_ptr<TrackerScript> s) : script_(std::move(s)) {}
  void read(const cv::FileNode&) override {}
  void write(cv::FileStorage&) const override {}

 protected:
  bool initImpl(const cv::Mat& image, const cv::Rect2d&) override {
    ++script_->initCalls;
    script_->initFrames.push_back(image.data);
    if (script_->initRaises) CV_Error(cv::Error::StsBadArg, "scripted init failure");
    return script_->initOk;
  }
  bool updateImpl(const cv::Mat& image, cv::Rect2d& box) override {
    ++script_->updateCalls;
    script_->updateFrames.push_back(image.data);
    if (script_->updates.empty()) return false;
    TrackerScript::Step s = script_->updates.front();
    script_->updates.pop_front();
    if (s.raise) CV_Error(cv::Error::StsBadArg, "scripted update failure");
    box = s.box;
    return s.ok;
  }

 private:
  std::shared_ptr<TrackerScript> script_;
};

// A factory that makes scripted trackers for the known kinds and nothing for other texts.
inline TrackerFactory ScriptedFactory(std::shared_ptr<TrackerScript> script) {
  return [script](const std::string& kind) -> cv::Ptr<cv::legacy::Tracker> {
    if (!IsTrackerKind(kind)) return nullptr;
    return cv::makePtr<ScriptedLegacyTracker>(script);
  };
}

}  // namespace cvpos::testing
