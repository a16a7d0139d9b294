// The calibration file reader on any file content. A file either fails with a message that
// names it, or gives a rectangular matrix of finite doubles that the writer writes in the
// "%.18e" form (checked against the C library's printf) and that reads back bit for bit.
// A file in the plain form (lines of equal counts of plain decimals that the C library
// reads as finite numbers) of at most kMaxCalibrationFileBytes must read, to the C library's
// values; a larger file must be refused.
// The same file with "\r\n" line breaks reads exactly alike. The marker start's shape check
// gets every matrix read, as the camera matrix and as the distortion coefficients.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_file.h"
#include "fuzz_support.h"
#include "marker/aruco.h"

using namespace cvpos;
using namespace cvpos::fuzz;

namespace {

std::filesystem::path g_dir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && a.isContinuous() && b.isContinuous() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// The writer's text form as printf writes it, for an independent comparison.
std::string PrintfText(const cv::Mat& m) {
  std::string out;
  char buf[64];
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      std::snprintf(buf, sizeof buf, "%s%.18e", c > 0 ? "," : "", m.at<double>(r, c));
      out += buf;
    }
    out += '\n';
  }
  return out;
}

// The C library's reading of a file in the plain form, or nothing for any other file.
std::optional<cv::Mat> PlainFormMatrix(const std::string& input) {
  std::vector<std::vector<double>> rows;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<double> row;
    for (size_t pos = 0;;) {
      size_t comma = std::min(line.find(',', pos), line.size());
      std::string field = line.substr(pos, comma - pos);
      if (field != Trimmed(field) || !IsPlainDecimal(field)) return std::nullopt;
      std::optional<double> v = ReferenceReal(field);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      row.push_back(*v);
      if (comma == line.size()) break;
      pos = comma + 1;
    }
    if (!rows.empty() && row.size() != rows[0].size()) return std::nullopt;
    rows.push_back(row);
    start = end + 1;
  }
  if (rows.empty()) return std::nullopt;
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_64F);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) m.at<double>(r, c) = rows[r][c];
  }
  return m;
}

std::string Replace(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = MakeScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = (g_dir / "input.txt").string();
  WriteBytes(path, input);

  std::string error;
  cv::Mat m = Read_calibration_file(path, &error);
  const std::string what = "file " + Show(input);

  if (input.find('\r') == std::string::npos) {
    const std::string crlfPath = (g_dir / "input-crlf.txt").string();
    WriteBytes(crlfPath, Replace(input, "\n", "\r\n"));
    cv::Mat crlf = Read_calibration_file(crlfPath);
    FUZZ_REQUIRE(crlf.empty() == m.empty() && (m.empty() || SameBits(crlf, m)),
                 what + ": reads otherwise with \"\\r\\n\" line breaks");
  }

  if (input.size() > kMaxCalibrationFileBytes) {
    FUZZ_REQUIRE(m.empty(), what + ": read although larger than the bound");
  } else if (std::optional<cv::Mat> plain = PlainFormMatrix(input)) {
    FUZZ_REQUIRE(!m.empty() && m.size() == plain->size(), what + ": refused with " + Show(error));
    FUZZ_REQUIRE(cv::countNonZero(*plain != m) == 0, what + ": read to other values");
  }

  if (m.empty()) {
    FUZZ_REQUIRE(error.rfind(path, 0) == 0 && error.size() > path.size(),
                 what + ": failed with " + Show(error));
    return 0;
  }

  FUZZ_REQUIRE(m.type() == CV_64FC1 && m.rows >= 1 && m.cols >= 1 && m.isContinuous(), what);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) FUZZ_REQUIRE(std::isfinite(m.at<double>(r, c)), what);
  }
  // Every value is one field, so the commas fix the shape: cols - 1 per line.
  const size_t commas = static_cast<size_t>(std::count(input.begin(), input.end(), ','));
  FUZZ_REQUIRE(commas == static_cast<size_t>(m.rows) * (m.cols - 1),
               what + ": " + std::to_string(m.rows) + "x" + std::to_string(m.cols));

  const std::string text = CalibrationText(m);
  FUZZ_REQUIRE(text == PrintfText(m), what + ": written as " + Show(text));

  const std::string outPath = (g_dir / "written.txt").string();
  std::string writeError;
  FUZZ_REQUIRE(Write_calibration_file(outPath, m, &writeError), what + ": " + writeError);
  FUZZ_REQUIRE(ReadBytes(outPath) == text, what);
  cv::Mat back = Read_calibration_file(outPath, &error);
  FUZZ_REQUIRE(SameBits(back, m), what + ": does not read back alike: " + error);

  // The marker start's check takes any matrix; what it refuses, it names the file for.
  for (const auto& problem : {CalibrationProblem(m, m), CalibrationProblem(m, m.reshape(1, 1))}) {
    FUZZ_REQUIRE(!problem || problem->rfind(calib_path, 0) == 0, what + ": " + Show(*problem));
  }
  return 0;
}
