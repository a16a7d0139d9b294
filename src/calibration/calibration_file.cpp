#include "calibration/calibration_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/numbers.h"

namespace cvpos {

namespace {

constexpr size_t kMaxFileBytes = 1 << 20;  // a calibration file is a few hundred bytes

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
      out += FormatScientific(m.at<double>(r, c), 18);
    }
    out += '\n';
  }
  return out;
}

cv::Mat Read_calibration_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, path + ": cannot be read (" + std::strerror(errno) + ")");
    return {};
  }
  std::string text;
  {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text.size() > kMaxFileBytes) {
    SetError(error, path + ": too large for a calibration file");
    return {};
  }
  // Split into lines; "\r\n" reads like "\n".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
      std::string field = line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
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
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_64F);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) m.at<double>(r, c) = rows[r][c];
  }
  return m;
}

bool Write_calibration_file(const std::string& path, const cv::Mat& matrix, std::string* error) {
  if (matrix.empty() || matrix.channels() != 1) {
    SetError(error, path + ": nothing to write");
    return false;
  }
  std::string text = CalibrationText(matrix);
  // Written beside the target and renamed over it, so a failed write never leaves half a file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      SetError(error, path + ": cannot be written (" + std::strerror(errno) + ")");
      return false;
    }
    out << text;
    out.flush();
    if (!out) {
      SetError(error, path + ": cannot be written (" + std::strerror(errno) + ")");
      out.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    SetError(error, path + ": cannot be written (" + std::strerror(errno) + ")");
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace cvpos
