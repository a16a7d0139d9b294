#include "calibration/picture_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/numbers.h"

namespace cvpos {

namespace fs = std::filesystem;

std::string PictureFileName(double frame_num) {
  return FormatFixed(frame_num, 1) + ".jpg";
}

bool SavePngPicture(const std::string& path, const cv::Mat& rgb, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rgb.empty() || rgb.type() != CV_8UC3) return fail("no camera picture to save");
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  // imwrite would pick JPEG from the ending; the pictures are PNG whatever they are called.
  std::vector<uchar> png;
  if (!cv::imencode(".png", bgr, png)) return fail("the picture cannot be encoded as PNG");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      return fail("the folder " + folder.string() + " is missing");
    }
    return fail(std::strerror(errno));
  }
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::string why = std::strerror(errno);
    std::remove(path.c_str());  // half a picture would only fail the calibration later
    return fail(why);
  }
  return true;
}

namespace {

// Numbers tried past the first before giving up: a folder of that many pictures is a mistake.
constexpr long kMaxNameTries = 100000;

bool WriteAll(int fd, const std::vector<uchar>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SaveNewPngPicture(const std::string& folder, long first, const cv::Mat& rgb, std::string* path,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rgb.empty() || rgb.type() != CV_8UC3) return fail("no camera picture to save");
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  std::vector<uchar> png;
  if (!cv::imencode(".png", bgr, png)) return fail("the picture cannot be encoded as PNG");
  for (long n = first; n < first + kMaxNameTries; ++n) {
    std::string name = folder + "/" + PictureFileName(static_cast<double>(n));
    // O_EXCL: the name is ours only if nobody made it first.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      std::string why = std::strerror(errno);
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return fail("the folder " + folder + " is missing");
      return fail(why);
    }
    bool ok = WriteAll(fd, png);
    std::string why = ok ? "" : std::strerror(errno);
    if (::close(fd) != 0 && ok) {
      ok = false;
      why = std::strerror(errno);
    }
    if (!ok) {
      ::unlink(name.c_str());  // half a picture would only fail the calibration later
      return fail(why);
    }
    if (path) *path = name;
    return true;
  }
  return fail("no free picture name from " + PictureFileName(static_cast<double>(first)) + " on");
}

FileCount CountFiles(const std::string& folder) {
  FileCount out;
  std::error_code ec;
  fs::file_status st = fs::status(folder, ec);
  if (!fs::exists(st)) {
    out.problem = "missing";
    return out;
  }
  if (!fs::is_directory(st)) {
    out.problem = "not a folder";
    return out;
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.problem = ec.message();
    return out;
  }
  long n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (fs::is_regular_file(it->status(typeError))) ++n;
  }
  if (ec) {
    out.problem = ec.message();
    return out;
  }
  out.count = n;
  return out;
}

std::string PictureCountText(const FileCount& count, const std::string& folder) {
  if (count.count) return "Pictures: " + std::to_string(*count.count);
  return "Pictures: none, the folder " + folder + " is " +
         (count.problem == "missing" || count.problem == "not a folder"
              ? count.problem
              : "unreadable (" + count.problem + ")");
}

}  // namespace cvpos
