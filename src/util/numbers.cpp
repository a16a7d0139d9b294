#include "util/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace cvpos {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The power of ten of the first significant digit of an unsigned decimal text that from_chars
// found out of range ("0.000001e-400" -> -406, "1000e-1" -> 2): the sign of the exponent alone
// does not tell a huge value from a tiny one. Saturates far beyond any double's range.
long long DecimalOrder(std::string_view text) {
  constexpr long long kFar = 1LL << 40;
  size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      exponent = std::min(exponent * 10 + (c - '0'), kFar);
    }
    if (negative) exponent = -exponent;
  }
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return -kFar;  // zero: never out of range, but tiny
  long long position = first < point ? static_cast<long long>(point - first) - 1
                                     : -static_cast<long long>(first - point);
  return position + exponent;
}

}  // namespace

int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

double RoundHalfEven(double v) {
  // nearbyint follows the current rounding mode, which is round-to-nearest-even unless a
  // library has changed it; std::round would send halves away from zero.
  return std::nearbyint(v);
}

std::string FormatWhole(double v) {
  double r = RoundHalfEven(v);
  if (r == 0.0) r = 0.0;  // drops the sign of -0
  return FormatFixed(r, 0);
}

std::string FormatFixed(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "nan";
  return std::string(buf, res.ptr);
}

std::string FormatFixedWidth(double v, int width, int decimals) {
  std::string s = FormatFixed(v, decimals);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string FormatScientific(double v, int digits) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits);
  if (res.ec != std::errc()) return "nan";
  return std::string(buf, res.ptr);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<double> ParseRealNumber(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own beyond "-", and no second sign after ours.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  auto res =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec != std::errc() && res.ec != std::errc::result_out_of_range) return std::nullopt;
  if (res.ptr != text.data() + text.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large in magnitude: an infinity; too small: zero. Both are real numbers. The whole
    // text is the number here, so its exponent holds digits only.
    value = DecimalOrder(text) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

std::optional<double> ParseRealWithDecimalComma(std::string_view text) {
  std::string t(TrimBlanks(text));
  const size_t comma = t.find(',');
  if (comma != std::string::npos) {
    if (t.find(',', comma + 1) != std::string::npos || t.find('.') != std::string::npos) {
      return std::nullopt;
    }
    t[comma] = '.';
  }
  return ParseRealNumber(t);
}

std::string FormatShortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace cvpos
