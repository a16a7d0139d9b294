#pragma once
// Replay of a recording folder (see recorder.h) as a camera: the pictures come in their
// recorded order, at the recorded pace (from the index's capture times) or as fast as they can
// be read; after the last one the recording starts again, as a video file does. A picture that
// is missing or cannot be read is skipped and told once.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/frame_source.h"

namespace cvpos {

class ReplaySource : public FrameSource {
 public:
  using Print = std::function<void(const std::string&)>;

  // Reads the folder's index; the source is open when it names at least one picture.
  ReplaySource(std::string dir, bool fast, Print print);

  bool isOpened() const override { return !entries_.empty(); }
  // Waits until the picture is due (unless fast), then reads it; false when no picture of the
  // recording can be read at all.
  bool read(cv::Mat& frame) override;
  std::string describe() const override { return "recording " + dir_; }
  // The recorded number of the picture just read.
  long frameNumber() const override { return current_; }

 private:
  struct Entry {
    long number;
    long long ns;
    std::string file;
  };

  std::string dir_;
  bool fast_;
  Print print_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
  long current_ = 0;
  // Entries already told to be unreadable: skipped silently on later rounds.
  std::set<size_t> bad_;
  // When the current round started and the capture time its first picture had.
  std::chrono::steady_clock::time_point roundStart_{};
  long long roundFirstNs_ = 0;
};

// A folder made by the recorder (it holds an index whose first line is the recorder's).
bool IsRecordingDir(const std::string& dir);

// The recording as a camera; `fast` reads it as fast as possible (--replay-fast). Lines for
// the operator go to standard output unless `print` is given.
std::unique_ptr<FrameSource> OpenRecording(const std::string& dir, bool fast,
                                           ReplaySource::Print print = nullptr);

}  // namespace cvpos
