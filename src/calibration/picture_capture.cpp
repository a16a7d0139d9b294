/*
 * Stores camera pictures, sets unwanted ones aside and counts what a folder holds. Both ways of
 * saving encode in memory before they touch the disk, and remove the file again if writing fails.
 * One overwrites the path it is given, while the other counts upwards until it can create a name
 * nobody has. Moving a picture away uses the same kind of search, so existing names are stepped
 * over. Failures come back as a text through an optional pointer together with a false result.
 */
#include "calibration/picture_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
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
#include "util/own_folder.h"

namespace cvpos {

namespace fs = std::filesystem;

std::string PictureFileName(double frame_num) {
  return FormatFixed(frame_num, 1) + ".jpg";
}

namespace {

bool IsJpegName(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg";
}

// The picture in the format its name promises: other programs trust the ending.
bool Encode(const std::string& path, const cv::Mat& rgb, std::vector<uchar>* bytes,
            std::string* why) {
  // OpenCV's encoders take the channels as blue, green, red; without the swap, red and blue would
  // change places in the file.
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  if (IsJpegName(path)) {
    if (cv::imencode(".jpg", bgr, *bytes, {cv::IMWRITE_JPEG_QUALITY, kPictureJpegQuality})) {
      return true;
    }
    *why = "the picture cannot be encoded as JPEG";
    return false;
  }
  if (cv::imencode(".png", bgr, *bytes)) return true;
  *why = "the picture cannot be encoded as PNG";
  return false;
}

}  // namespace

bool SavePicture(const std::string& path, const cv::Mat& rgb, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rgb.empty() || rgb.type() != CV_8UC3) return fail("no camera picture to save");
  std::vector<uchar> png;
  // Encoding comes before the file is opened with trunc, so a picture that can't be encoded leaves
  // an existing file untouched.
  if (std::string why; !Encode(path, rgb, &png, &why)) return fail(why);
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
  // Closing flushes the buffered bytes, so an error such as a full disk may show only here; the
  // stream is therefore tested after the close.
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

// write may take only part of the data, so the loop goes on from where it stopped: if 4096 of 5000
// bytes went out, the next call starts at offset 4096 with 904 left. A call interrupted by a
// signal is repeated.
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

bool SaveNewPicture(const std::string& folder, long first, const cv::Mat& rgb, std::string* path,
                    std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rgb.empty() || rgb.type() != CV_8UC3) return fail("no camera picture to save");
  std::vector<uchar> png;
  // Encoded once, ahead of the search: every candidate name has the same .jpg ending, so the bytes
  // fit whichever number turns out to be free.
  if (std::string why; !Encode(PictureFileName(0), rgb, &png, &why)) return fail(why);
  for (long n = first; n < first + kMaxNameTries; ++n) {
    std::string name = folder + "/" + PictureFileName(static_cast<double>(n));
    // O_EXCL: the name is ours only if nobody made it first.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name moves on to the next number; any other error would most likely repeat for
    // each one, so it ends the search.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      std::string why = std::strerror(errno);
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return fail("the folder " + folder + " is missing");
      return fail(why);
    }
    bool ok = WriteAll(fd, png);
    // The reason is copied before close, which may overwrite errno.
    std::string why = ok ? "" : std::strerror(errno);
    // close stands first in the condition so that it runs even after a failed write; otherwise the
    // descriptor would leak. Its own error counts only if the write succeeded, which keeps the
    // first reason.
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

bool MovePictureToRemoved(const std::string& folder, const std::string& name, std::string* movedTo,
                          std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string removed = (fs::path(folder) / kRemovedPictureFolder).string();
  if (std::string problem = OwnFolderProblem(removed, true); !problem.empty()) {
    return fail(problem + "; nothing moved");
  }
  const fs::path from = fs::path(folder) / name;
  const std::string stem = fs::path(name).stem().string();
  const std::string ext = fs::path(name).extension().string();
  for (int n = 1; n < kMaxNameTries; ++n) {
    // The first try keeps the name, later ones number it before the ending: 7.0.jpg, then
    // 7.0-2.jpg, then 7.0-3.jpg.
    fs::path to = fs::path(removed) / (n == 1 ? name : stem + "-" + std::to_string(n) + ext);
    // RENAME_NOREPLACE: an earlier removed picture (or whatever took the name meanwhile,
    // a link included) is never replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      if (movedTo) *movedTo = to.string();
      return true;
    }
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: look first, then rename.
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as a
      // taken name.
      if (fs::exists(fs::symlink_status(to, ec))) continue;
      if (std::rename(from.c_str(), to.c_str()) == 0) {
        if (movedTo) *movedTo = to.string();
        return true;
      }
    }
    // Reached with errno from whichever rename ran last. A taken name leads to the next number,
    // anything else ends the move.
    if (errno != EEXIST) {
      return fail(from.string() + " cannot be moved (" + std::strerror(errno) + ")");
    }
  }
  return fail(from.string() + " cannot be moved (no free name in " + removed + ")");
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
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only ec, tested afterwards, tells the two apart.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that one entry whose type can't be read is merely left out of the
    // count and doesn't make the whole walk fail.
    std::error_code typeError;
    if (fs::is_regular_file(it->status(typeError))) ++n;
  }
  if (ec) {
    out.problem = ec.message();
    return out;
  }
  // Set only after a complete walk, so a count is never partial; an empty folder gives 0, not a
  // problem.
  out.count = n;
  return out;
}

std::string PictureCountText(const FileCount& count, const std::string& folder) {
  // Tests whether a count is present, not its value, so an empty folder reads "Pictures: 0". The
  // two problem words compared below must stay spelled as CountFiles sets them.
  if (count.count) return "Pictures: " + std::to_string(*count.count);
  return "Pictures: none, the folder " + folder + " is " +
         (count.problem == "missing" || count.problem == "not a folder"
              ? count.problem
              : "unreadable (" + count.problem + ")");
}

}  // namespace cvpos
