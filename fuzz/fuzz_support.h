#pragma once
// Shared pieces of the fuzz targets: input splitting, a check that stops the run with the
// offending input saved, and reference readers of whole and real numbers written
// independently of src/util/numbers.cpp (C library calls in the "C" locale, which a fuzz
// target never leaves), so a target compares two implementations instead of restating one.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

namespace cvpos::fuzz {

// Aborts the run; libFuzzer saves the input as a crash artifact.
[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_REQUIRE(cond, detail)                                         \
  do {                                                                     \
    if (!(cond)) ::cvpos::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// The input as text fields separated by NUL bytes, as in /proc/<pid>/cmdline: argument
// vectors cannot hold a NUL, and entries never do.
inline std::vector<std::string> SplitFields(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

// Printable form of a text for failure messages.
inline std::string Show(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// The text without the C library's white space at either end.
inline std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A decimal whole number with blanks around it and an optional sign, inside int.
inline std::optional<int> ReferenceWhole(const std::string& text) {
  std::string t = Trimmed(text);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  }
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// True for a plain decimal real number: optional sign, digits with at most one point (at
// least one digit), optional exponent. Every reader of real numbers must take these.
inline bool IsPlainDecimal(const std::string& text) {
  std::string t = Trimmed(text);
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// The C library's reading of the whole trimmed text as a real number, or nothing when strtod
// stops early. Out-of-range values come back as strtod gives them (infinity or zero/denormal).
inline std::optional<double> ReferenceReal(const std::string& text) {
  std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

// Same value, counting two NaNs as equal.
inline bool SameReal(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A scratch folder of the run, made at start-up and removed at exit (targets that read files).
inline std::filesystem::path& ScratchDir() {
  static std::filesystem::path dir;
  return dir;
}

inline void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

// Makes the scratch folder; called once from LLVMFuzzerInitialize.
inline const std::filesystem::path& MakeScratchDir() {
  std::string dir = (std::filesystem::temp_directory_path() / "cvpos-fuzz-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  ScratchDir() = dir;
  std::atexit(RemoveScratchDir);
  return ScratchDir();
}

// Writes the bytes as they are; a failed write stops the run.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Fail(__FILE__, __LINE__, "write", path);
}

}  // namespace cvpos::fuzz
