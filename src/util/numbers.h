#pragma once
// Numbers as the program shows, sends, stores and reads them. Every function here is
// independent of the C library's locale: the decimal point is always ".".

#include <optional>
#include <string>
#include <string_view>

namespace cvpos {

// Whole number toward zero, as pixel coordinates are made: -7.5 -> -7, 7.9 -> 7.
int TruncateToInt(double v);

// Nearest whole number, an exact half going to the even neighbour: 2.5 -> 2, -4.5 -> -4.
double RoundHalfEven(double v);

// The shown value of a real number: RoundHalfEven in plain decimal, "-" only when negative
// ("-0.4" -> "0", "2.5" -> "2", "-10" -> "-10").
std::string FormatWhole(double v);

// printf "%.<decimals>f": keeps the sign of a negative value that rounds to zero ("-0.00").
std::string FormatFixed(double v, int decimals);

// printf "%<width>.<decimals>f": FormatFixed padded on the left with spaces to width.
std::string FormatFixedWidth(double v, int width, int decimals);

// The shortest text that reads back to v ("10", "2.5", "0.1"), "." whatever the locale.
std::string FormatShortest(double v);

// printf "%.<digits>e": "6.125000000000000000e+02" for 612.5 with 18 digits.
std::string FormatScientific(double v, int digits);

// A decimal whole number: blanks around it and a leading sign allowed; a decimal point,
// any other character, an empty text or a value outside int give nothing.
std::optional<int> ParseWholeNumber(std::string_view text);

// A real number ("12", "-0.5", "1e3", "inf", "nan"): blanks around it and a leading sign
// allowed; anything else gives nothing. Callers decide whether non-finite values are usable.
std::optional<double> ParseRealNumber(std::string_view text);

// ParseRealNumber, where one comma and no point is the decimal mark of a European keyboard
// ("15,5" is 15.5). Several commas, or a comma and a point, give nothing: they could be a
// thousands separator, and a value a thousand times off is worse than a refusal.
std::optional<double> ParseRealWithDecimalComma(std::string_view text);

// The text without blanks (spaces, tabs, line breaks) at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace cvpos
