/*
 * Moves frames from the caller's thread into a folder of PNG files through a bounded queue drained
 * by one writer thread. Start prepares the folder and index before that thread exists; Push queues
 * or drops; Run takes frames out and hands them to Write, which encodes, stores and indexes them.
 * Stop and Finish both end the thread, but Finish gives up queued frames after a time limit.
 * mutex_ guards the queue, stopping_ and done_; failed_ and the public counters are atomics.
 */
#include "record/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "util/guard.h"

namespace cvpos {

namespace {

namespace fs = std::filesystem;

// Fast PNG compression: the recorder has to keep up with the camera; the pixels are the same.
constexpr int kPngCompression = 1;

bool WriteAllFd(int fd, const char* data, size_t size, std::string* why) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    // A signal that interrupts the call before any byte went out is no failure: done is unchanged
    // and the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (why) *why = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PosixWriteFile(const std::string& path, const std::vector<uchar>& bytes, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  bool ok = WriteAllFd(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), why);
  // A full disk can show only when the file is closed.
  if (::close(fd) != 0 && ok) {
    if (why) *why = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Padding to 8 digits keeps names in frame order when sorted as text: 42 gives frame_00000042.png.
// A longer number widens the name.
std::string FileName(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%08ld.png", number);
  return name;
}

}  // namespace

Recorder::Recorder(std::string dir, Print print, Options options)
    : dir_(std::move(dir)), print_(std::move(print)), options_(std::move(options)) {
  if (!options_.writeFile) options_.writeFile = PosixWriteFile;
  // With a limit of 0 even an empty queue would count as full and Push would drop every frame.
  if (options_.queueLimit == 0) options_.queueLimit = 1;
}

Recorder::Recorder(std::string dir, Print print) : Recorder(std::move(dir), std::move(print), {}) {}

Recorder::~Recorder() {
  // The writer thread uses indexFd_, so it has to end before the descriptor is closed.
  Stop();
  if (indexFd_ >= 0) ::close(indexFd_);
}

bool Recorder::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot record into " + dir_ + ": " + why;
    return false;
  };
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir_, ec)) && !fs::exists(dir_, ec)) {
    // Making the folder would fail with a bare "File exists".
    return fail("a symbolic link to " + fs::read_symlink(dir_, ec).string() +
                ", which does not exist");
  }
  if (fs::exists(dir_, ec)) {
    if (!fs::is_directory(dir_, ec)) return fail("not a folder");
    if (!fs::is_empty(dir_, ec)) return fail("the folder is not empty");
  } else if (!fs::create_directories(dir_, ec)) {
    return fail(ec.message());
  }
  const std::string index = (fs::path(dir_) / kRecordingIndex).string();
  // O_EXCL refuses an index that appeared after the emptiness check, so an existing one is not
  // overwritten.
  indexFd_ = ::open(index.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (indexFd_ < 0) return fail(std::strerror(errno));
  std::string why;
  const std::string header = std::string(kRecordingHeader) + "\n";
  if (!WriteAllFd(indexFd_, header.data(), header.size(), &why)) return fail(why);
  worker_ = std::thread([this] { Run(); });
  return true;
}

void Recorder::Push(const FramePtr& frame) {
  if (!frame || failed_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a writer thread nothing would empty the queue.
    if (stopping_ || !worker_.joinable()) return;
    if (queue_.size() >= options_.queueLimit) {
      ++dropped_;
      return;
    }
    queue_.push_back(frame);
  }
  wake_.notify_one();
}

void Recorder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

// Waits up to the limit for done_, then empties the queue itself and joins the writer. A picture
// already taken off the queue is not counted: with one being written and 5 queued at the deadline,
// left is 5 and the join still waits for that one.
bool Recorder::Finish(std::chrono::milliseconds most) {
  size_t left = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
    if (worker_.joinable() && !doneWake_.wait_for(lock, most, [this] { return done_; })) {
      left = queue_.size();
      queue_.clear();
    }
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  if (left > 0) {
    dropped_ += static_cast<long>(left);
    if (print_) {
      print_("Recording ended: " + std::to_string(left) + " pictures still queued were not written (" +
             dir_ + ")");
    }
  }
  return left == 0 && !failed_;
}

void Recorder::Run() {
  for (;;) {
    FramePtr frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // stopping_ alone does not end the thread: queued frames are still taken one by one until
      // the queue is empty.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        done_ = true;
        doneWake_.notify_all();
        return;
      }
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    // Push tests failed_ before taking the lock, so a frame can still slip in after the queue was
    // cleared.
    if (failed_) continue;  // drain what is left without writing
    try {
      if (!Write(*frame)) {
        failed_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
      }
    } catch (const cv::Exception& e) {
      failed_ = true;
      if (print_) print_("Recording stopped: " + std::string(e.what()));
    } catch (const std::exception& e) {
      failed_ = true;
      if (print_) print_("Recording stopped: " + std::string(e.what()));
    }
    const long dropped = dropped_;
    // Told here rather than in Push, so the line comes from the writer thread. A dropped count
    // seen as 0, 3, 7 prints once, at 3, because droppedTold_ is no longer 0 afterwards.
    if (dropped > 0 && droppedTold_ == 0 && !failed_ && print_) {
      print_("Recording falls behind the camera: frames are dropped (" + dir_ + ")");
    }
    droppedTold_ = dropped;
  }
}

bool Recorder::Write(const Frame& frame) {
  std::vector<uchar> png;
  bool encoded = false;
  std::string why = "no picture";
  if (!frame.image.empty()) {
    why = "the encoder refused it";
    // Caught here so that one bad picture is only skipped; in Run the same exception would end the
    // recording.
    try {
      encoded =
          cv::imencode(".png", frame.image, png, {cv::IMWRITE_PNG_COMPRESSION, kPngCompression});
    } catch (const cv::Exception& e) {
      why = OneLine(e.err);
    }
  }
  if (!encoded) {
    // Nothing to keep of this one; the recording goes on without it, as with a dropped frame.
    if (unencoded_++ == 0 && print_) {
      print_("Recording skips frame " + std::to_string(frame.number) + ": it cannot be encoded (" +
             why + "); such frames are counted (" + dir_ + ")");
    }
    return true;
  }
  if (!haveFirst_) {
    first_ = frame.captured;
    haveFirst_ = true;
  }
  const std::string name = FileName(frame.number);
  const std::string path = (fs::path(dir_) / name).string();
  if (!options_.writeFile(path, png, &why)) {
    std::error_code ec;
    fs::remove(path, ec);  // a half-written picture is no part of the recording
    if (print_) print_("Recording stopped: cannot write " + path + ": " + why);
    return false;
  }
  // Times count from the first encoded picture, whose row gets 0. Frame 7 captured 33 ms after it
  // gives the row 7,33000000,frame_00000007.png.
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(frame.captured - first_).count();
  const std::string row =
      std::to_string(frame.number) + "," + std::to_string(ns) + "," + name + "\n";
  // The row follows the picture file, so a failed picture write leaves no row naming it.
  if (!WriteAllFd(indexFd_, row.data(), row.size(), &why)) {
    if (print_)
      print_("Recording stopped: cannot write " + dir_ + "/" + kRecordingIndex + ": " + why);
    return false;
  }
  ++written_;
  return true;
}

}  // namespace cvpos
