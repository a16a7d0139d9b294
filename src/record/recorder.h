#pragma once
// Recording (--record DIR): every camera picture the frame loop reads, kept losslessly as a
// PNG file in DIR, with an index of frame numbers and capture times. The frame loop hands each
// frame over on its own thread; the files are written on the recorder's thread from a bounded
// queue, so the loop never waits for the disk. When the disk cannot keep up, frames are
// dropped (and told once); when a write fails (a full disk), the recording stops with one
// message and everything else goes on.
//
// A recording folder:
//   index.csv             "frame,time_ns,file", then one row per picture written: the frame
//                         loop's number, the capture time in nanoseconds after the first
//                         recorded picture, and the picture's file name
//   frame_00000001.png    one 8-bit BGR picture per row, named by frame number

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/frame.h"

namespace cvpos {

// The index file of a recording and its first line.
constexpr const char* kRecordingIndex = "index.csv";
constexpr const char* kRecordingHeader = "frame,time_ns,file";
// How long the end of the program waits for queued pictures to reach the disk.
constexpr std::chrono::milliseconds kRecordingFinishWait{3000};

class Recorder {
 public:
  // One line for the operator, called on the recorder's thread.
  using Print = std::function<void(const std::string&)>;
  // Writes a whole file; false with the reason in *why.
  using WriteFile = std::function<bool(const std::string& path, const std::vector<uchar>& bytes,
                                       std::string* why)>;

  struct Options {
    // Frames waiting for the disk at most; a further frame is dropped.
    size_t queueLimit = 32;
    // How a picture file is written (tests inject failures here); a plain POSIX write by
    // default.
    WriteFile writeFile;
  };

  Recorder(std::string dir, Print print, Options options);
  Recorder(std::string dir, Print print);
  // Writes what is queued, then ends the writer thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Makes the folder (an empty or new one) and its index, and starts the writer thread. False,
  // with a line for the operator in *error, when the folder cannot hold a new recording.
  bool Start(std::string* error);

  // Queues one frame; returns at once, from any thread. Frames after a failure, or beyond the
  // queue's limit, are dropped.
  void Push(const FramePtr& frame);

  // Writes what is queued and ends the writer thread; pushes afterwards are dropped.
  void Stop();
  // As Stop, at the end of the program: what is not written within `most` is dropped (told in
  // one line) and only the picture being written is waited for. True when everything queued
  // was written.
  bool Finish(std::chrono::milliseconds most);

  // Pictures written so far, frames dropped for a full queue, frames skipped because they could
  // not be encoded (the first one is told), and whether a failed write ended the recording.
  long written() const { return written_; }
  long dropped() const { return dropped_; }
  long unencoded() const { return unencoded_; }
  bool failed() const { return failed_; }

 private:
  void Run();
  bool Write(const Frame& frame);

  std::string dir_;
  Print print_;
  Options options_;
  int indexFd_ = -1;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FramePtr> queue_;
  bool stopping_ = false;
  // The writer thread has written everything it will and is about to end.
  bool done_ = false;
  std::condition_variable doneWake_;
  std::thread worker_;

  std::atomic<long> written_{0};
  std::atomic<long> dropped_{0};
  std::atomic<long> unencoded_{0};
  std::atomic<bool> failed_{false};
  long droppedTold_ = 0;
  bool haveFirst_ = false;
  std::chrono::steady_clock::time_point first_{};
};

}  // namespace cvpos
