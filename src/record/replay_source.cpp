#include "record/replay_source.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "record/recorder.h"
#include "util/line_writer.h"
#include "util/picture_bound.h"
#include "util/printable.h"

namespace cvpos {

namespace {

namespace fs = std::filesystem;

bool ParseLong(std::string_view text, long long& out) {
  if (text.empty()) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || v > (LLONG_MAX - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

void PrintLine(const std::string& line) {
  StandardOutput().Write(line);
}

}  // namespace

ReplaySource::ReplaySource(std::string dir, bool fast, Print print)
    : dir_(std::move(dir)), fast_(fast), print_(print ? std::move(print) : PrintLine) {
  std::ifstream in(fs::path(dir_) / kRecordingIndex);
  std::string line;
  if (!std::getline(in, line) || line != kRecordingHeader) return;
  long badRows = 0;
  while (std::getline(in, line)) {
    // "number,ns,file"; a row cut off by a full disk or a killed recorder is left out.
    size_t a = line.find(',');
    size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    long long number = 0, ns = 0;
    if (b == std::string::npos || !ParseLong(std::string_view(line).substr(0, a), number) ||
        !ParseLong(std::string_view(line).substr(a + 1, b - a - 1), ns) || b + 1 >= line.size() ||
        line.find('/', b) != std::string::npos) {
      ++badRows;
      continue;
    }
    entries_.push_back({static_cast<long>(number), ns, line.substr(b + 1)});
  }
  if (badRows > 0) {
    print_("Replay of " + dir_ + ": " + std::to_string(badRows) + " unreadable index rows skipped");
  }
}

bool ReplaySource::read(cv::Mat& frame) {
  // At most one round through the recording per call: a recording of nothing but unreadable
  // pictures gives false instead of spinning.
  for (size_t tries = 0; tries < entries_.size(); ++tries) {
    const size_t i = next_;
    next_ = (next_ + 1) % entries_.size();
    if (bad_.count(i)) continue;
    const Entry& e = entries_[i];
    const std::string path = (fs::path(dir_) / e.file).string();
    // The index is text from outside: a name in it is shown escaped.
    const std::string frameName =
        "frame " + std::to_string(e.number) + " (" + Printable(e.file) + ")";
    // Judged by its header before a byte of it is decoded.
    std::optional<cv::Size> size = FilePictureSize(path);
    if (size && OverPictureBound(*size)) {
      bad_.insert(i);
      print_("Replay of " + dir_ + ": " + OverBoundText(frameName, *size) + "; skipped");
      continue;
    }
    cv::Mat image;
    try {
      image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
      image.release();
    }
    if (!image.empty() && OverPictureBound(image.size())) {
      bad_.insert(i);
      print_("Replay of " + dir_ + ": " + OverBoundText(frameName, image.size()) + "; skipped");
      continue;
    }
    if (image.empty()) {
      bad_.insert(i);
      print_("Replay of " + dir_ + ": " + frameName + " is missing or cannot be read; skipped");
      continue;
    }
    if (!fast_) {
      const auto now = std::chrono::steady_clock::now();
      // A new round (or the first picture) starts the clock again.
      if (i == 0 || roundStart_ == std::chrono::steady_clock::time_point{} ||
          e.ns < roundFirstNs_) {
        roundStart_ = now;
        roundFirstNs_ = e.ns;
      } else {
        std::this_thread::sleep_until(roundStart_ + std::chrono::nanoseconds(e.ns - roundFirstNs_));
      }
    }
    frame = image;
    current_ = e.number;
    return true;
  }
  return false;
}

bool IsRecordingDir(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return false;
  std::ifstream in(fs::path(dir) / kRecordingIndex);
  std::string line;
  return std::getline(in, line) && line == kRecordingHeader;
}

std::unique_ptr<FrameSource> OpenRecording(const std::string& dir, bool fast,
                                           ReplaySource::Print print) {
  return std::make_unique<ReplaySource>(dir, fast, std::move(print));
}

}  // namespace cvpos
