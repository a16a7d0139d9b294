/*
 * Turns a matrix into comma-separated text and back, and accepts only a full rectangle of finite
 * numbers. Reading goes from a bounded raw read through line splitting to field parsing, and stops
 * at the first problem with a message that names the file and, for bad content, the line. Writing
 * builds the whole text in memory, puts it in a temporary file and renames that over the target.
 * Failures come back as an empty matrix or as false, and the error text is optional.
 */
#include "calibration/calibration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/numbers.h"
#include "util/own_folder.h"

namespace cvpos {

namespace {

// A UTF-8 byte-order mark, as some editors put at the start of a text file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A null pointer is allowed: the caller then learns of the failure from the return value alone.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string CalibrationText(const cv::Mat& matrix) {
  cv::Mat m;
  matrix.convertTo(m, CV_64F);
  std::string out;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      if (c > 0) out += ',';
      // 18 decimals after the leading digit make 19 significant digits; 17 are enough to bring a
      // double back unchanged.
      out += FormatScientific(m.at<double>(r, c), 18);
    }
    out += '\n';
  }
  return out;
}

namespace {

// The whole file into `text` when it is a regular file of at most kMaxCalibrationFileBytes.
// O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused right after.
bool ReadBounded(const std::string& path, std::string& text, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    SetError(error, path + ": cannot be read (" + std::strerror(errno) + ")");
    return false;
  }
  struct stat st {};
  bool ok = false;
  // Asked of the open descriptor and not of the path, so type and size belong to the very file
  // that is read below.
  if (::fstat(fd, &st) != 0) {
    SetError(error, path + ": cannot be read (" + std::strerror(errno) + ")");
  } else if (!S_ISREG(st.st_mode)) {
    SetError(error, path + ": not a regular file");
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxCalibrationFileBytes) {
    SetError(error, path + ": " + std::to_string(st.st_size) +
                        " bytes, more than a calibration file may hold (" +
                        std::to_string(kMaxCalibrationFileBytes) + ")");
  } else {
    // The file may grow while it is read: never take more than the bound and one byte.
    text.assign(kMaxCalibrationFileBytes + 1, '\0');
    size_t got = 0;
    ok = true;
    while (got < text.size()) {
      ssize_t n = ::read(fd, &text[got], text.size() - got);
      // A signal came before any byte was read; the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SetError(error, path + ": cannot be read (" + std::strerror(errno) + ")");
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    // The extra byte is what shows the growth: with a bound of 65536, a count of 65537 means the
    // file now holds too much.
    if (ok && got > kMaxCalibrationFileBytes) {
      SetError(error, path + ": more than a calibration file may hold (" +
                          std::to_string(kMaxCalibrationFileBytes) + " bytes)");
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

cv::Mat Read_calibration_file(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadBounded(path, text, error)) return {};
  // Must go before the parsing, or the mark would become part of the first number and make it
  // fail.
  if (text.compare(0, 3, kByteOrderMark) == 0) text.erase(0, 3);
  // Split into lines; "\r\n" reads like "\n".
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line break opens no further line: "1,2\n" gives one line, while "1,2\n\n" gives a
  // second, empty one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // one trailing blank line
  if (lines.empty()) {
    SetError(error, path + ": the file is empty");
    return {};
  }
  std::vector<std::vector<double>> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = path + ": line " + std::to_string(i + 1);
    if (line.empty()) {
      SetError(error, where + " is empty");
      return {};
    }
    std::vector<double> row;
    size_t pos = 0;
    for (;;) {
      size_t comma = line.find(',', pos);
      // A trailing comma leaves `pos` at the line's size, where substr gives an empty field, so
      // "1,2," fails on its third field.
      std::string field =
          line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      // Blanks around a number are refused: " 2" is an error although its digits are fine.
      bool plain = !field.empty() && TrimBlanks(field).size() == field.size();
      std::optional<double> v = plain ? ParseRealNumber(field) : std::nullopt;
      if (!v) {
        SetError(error, where + ": \"" + field + "\" is not a real number");
        return {};
      }
      if (!std::isfinite(*v)) {
        SetError(error, where + ": \"" + field + "\" is not a finite number");
        return {};
      }
      row.push_back(*v);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    if (!rows.empty() && row.size() != rows.front().size()) {
      SetError(error, where + " has " + std::to_string(row.size()) + " values, line 1 has " +
                          std::to_string(rows.front().size()));
      return {};
    }
    rows.push_back(std::move(row));
  }
  // Neither size can be zero here: there is at least one line, and each line gave at least one
  // value.
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_64F);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) m.at<double>(r, c) = rows[r][c];
  }
  return m;
}

bool Write_calibration_file(const std::string& path, const cv::Mat& matrix, std::string* error) {
  // CalibrationText reads one double per element, so a matrix with several channels is turned
  // away.
  if (matrix.empty() || matrix.channels() != 1) {
    SetError(error, path + ": nothing to write");
    return false;
  }
  std::string text = CalibrationText(matrix);
  // Written beside the target and renamed over it, so a failed write never leaves half a file.
  std::string tmp = path + ".tmp";
  if (int err = WriteFileNoFollow(tmp, text)) {
    SetError(error, path + ": cannot be written (" + std::strerror(err) + ")");
    return false;
  }
  // Both names are in one folder, so the rename stays within one file system and swaps the target
  // in one step.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    SetError(error, path + ": cannot be written (" + std::strerror(errno) + ")");
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace cvpos
