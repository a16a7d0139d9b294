/*
 * Checks how doubles are truncated, rounded, formatted and parsed, mostly by running tables of
 * inputs against expected results. The fixed and scientific formatters are also held to what
 * snprintf yields in the same process, so the C library acts as a second reference. Rejected text
 * comes back as an empty optional, while real numbers beyond a double's range still parse, to
 * infinity or zero. One test switches the process-wide locale and has to put it back before later
 * tests run.
 */
#include "util/numbers.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace cvpos {
namespace {

// Out-of-range input must clamp: 1e12 gives INT32_MAX, where a plain cast to int would be
// undefined behaviour.
TEST(Numbers, TruncatesTowardZero) {
  struct {
    double in;
    int out;
  } cases[] = {{7.5, 7},  {-7.5, -7}, {-3.7, -3},       {80.5, 80},
               {0.99, 0}, {-0.99, 0}, {1e12, INT32_MAX}};
  for (auto c : cases) EXPECT_EQ(TruncateToInt(c.in), c.out) << c.in;
}

// A negative value that rounds to zero loses its sign here, so -0.4 gives "0", whereas
// FormatFixedWidth keeps it and turns -0.3 into "-0".
TEST(Numbers, ShownWholeValueRoundsHalvesToEven) {
  struct {
    double in;
    const char* out;
  } cases[] = {{2.5, "2"},   {3.5, "4"},  {-2.5, "-2"},   {12.5, "12"},
               {-4.5, "-4"}, {-0.4, "0"}, {-0.5, "0"},    {-10.0, "-10"},
               {1.5, "2"},   {0.0, "0"},  {-1e-300, "0"}, {123456.0, "123456"}};
  for (auto c : cases) EXPECT_EQ(FormatWhole(c.in), c.out) << c.in;
}

TEST(Numbers, FixedFormatsAsPrintfDoes) {
  struct {
    double in;
    int width, decimals;
    const char* out;
  } cases[] = {
      {1.234, 0, 2, "1.23"}, {-20.5, 0, 2, "-20.50"}, {-0.004, 0, 2, "-0.00"},
      {0.125, 0, 2, "0.12"}, {0.375, 0, 2, "0.38"},   {2.675, 0, 2, "2.67"},  // binary value
      {12.0, 0, 2, "12.00"}, {1.234, 2, 0, " 1"},     {-20.5, 2, 0, "-20"},
      {178.4, 2, 0, "178"},  {-2.5, 2, 0, "-2"},      {-0.3, 2, 0, "-0"},
      {85.0, 2, 0, "85"},    {0.5, 2, 0, " 0"},       {1e20, 0, 2, "100000000000000000000.00"},
  };
  for (auto c : cases) {
    // A zero width selects FormatFixed. Otherwise the width is a minimum, padded on the left: at
    // width 2, 1.234 becomes " 1" but 178.4 stays "178".
    std::string got =
        c.width ? FormatFixedWidth(c.in, c.width, c.decimals) : FormatFixed(c.in, c.decimals);
    EXPECT_EQ(got, c.out) << c.in;
    char ref[64];
    std::snprintf(ref, sizeof ref, "%*.*f", c.width, c.decimals, c.in);
    EXPECT_EQ(got, ref) << "differs from printf for " << c.in;
  }
}

TEST(Numbers, ScientificMatchesPrintf) {
  // The list reaches both ends of the range: 5e-324 is the smallest positive double and
  // 1.7976931348623157e308 the largest.
  for (double v : {1.0, 0.0, 612.5, -0.25, 1e-300, 5e-324, 1.7976931348623157e308, -123.456}) {
    char ref[64];
    std::snprintf(ref, sizeof ref, "%.18e", v);
    EXPECT_EQ(FormatScientific(v, 18), ref);
  }
  EXPECT_EQ(FormatScientific(612.5, 18), "6.125000000000000000e+02");
}

TEST(Numbers, FormattingIgnoresACommaLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  std::string a = FormatFixed(-20.5, 2), b = FormatFixedWidth(1.5, 2, 0),
              c = FormatScientific(0.25, 18);
  std::optional<double> d = ParseRealNumber("2.5");
  // The results are gathered first and checked only after this reset, because a failing
  // ASSERT_TRUE returns from the test at once and would leave the comma locale set for the tests
  // that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(a, "-20.50");
  EXPECT_EQ(b, " 2");
  EXPECT_EQ(c, "2.500000000000000000e-01");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, 2.5);
}

TEST(Numbers, WholeNumberEntries) {
  struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"5433", 5433},
      {"  12 ", 12},
      {"\t+7\n", 7},
      {"-3", -3},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12abc", std::nullopt},
      {"1.0", std::nullopt},
      {"1 2", std::nullopt},
      {"+", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"٣", std::nullopt},
  };
  // Overflow is a rejection here, not a clamp as in TruncateToInt: 2147483647 parses, 2147483648
  // gives nullopt. Surrounding whitespace is accepted, but anything else left over, as in "1.0" or
  // "1 2", is not.
  for (auto c : cases) EXPECT_EQ(ParseWholeNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST(Numbers, RealNumberEntries) {
  struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"10", 10.0},
      {" 2.5 ", 2.5},
      {"-0.5", -0.5},
      {"+3", 3.0},
      {"1e2", 100.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e999", INFINITY},
      {"1e-999", 0.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1,5", std::nullopt},
      {"1.5cm", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"0x1p3", std::nullopt},
  };
  for (auto c : cases) EXPECT_EQ(ParseRealNumber(c.text), c.value) << "'" << c.text << "'";
  std::optional<double> inf = ParseRealNumber("inf");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(*inf));
  // NaN compares unequal even to itself, so it can't be a row in the table above and needs isnan.
  std::optional<double> nan = ParseRealNumber("nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Out of a double's range, the digits decide between infinity and zero, not the exponent's
// sign alone (found by the calibration file fuzz target).
TEST(Numbers, RealNumbersOutOfRangeByMagnitude) {
  // With 400 zeros, "0." + zeros + "1" is 1e-401 and must give zero though it has no exponent,
  // while "1" + zeros + "e-1" is 1e399 and must give infinity despite its negative exponent.
  const std::string zeros(400, '0');
  struct {
    std::string text;
    double value;
  } cases[] = {
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"1" + zeros + "e-1", INFINITY},
      {"-1" + zeros + "e-1", -INFINITY},
      {"0.00001e-320", 0.0},
      {"100000e304", INFINITY},
      {"1e99999999999999999999", INFINITY},
      {"1e-99999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    std::optional<double> v = ParseRealNumber(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
    // The equality above can't tell -0.0 from 0.0, so the sign is compared separately.
    EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
  }
  // Out of range and followed by more text: not a number, and no arithmetic on the rest.
  EXPECT_EQ(ParseRealNumber("1" + zeros + "ce.eeee" + std::string(60, '9') + "e-1"), std::nullopt);
  EXPECT_EQ(ParseRealNumber("1" + zeros + "e5x"), std::nullopt);
}

}  // namespace
}  // namespace cvpos
