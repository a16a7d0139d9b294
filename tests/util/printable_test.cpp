// Outside text in printed lines: control characters and bytes that are not UTF-8 are shown
// escaped, everything else exactly as it was.

#include "util/printable.h"

#include <gtest/gtest.h>

namespace cvpos {
namespace {

TEST(Printable, ControlCharactersAndBrokenUtf8AreEscapedTheRestKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, 1.5 = ok", "plain text, 1.5 = ok"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2Jclear\r\n\t\x7f", "\\x1B[2Jclear\\x0D\\x0A\\x09\\x7F"},
      {"\xC2\x9B[1m", "\\xC2\\x9B[1m"},     // a C1 control character
      {"\xFF\xFE[", "\\xFF\\xFE["},         // a UTF-16 byte-order mark
      {"\xC3(", "\\xC3("},                  // lead byte without its follower
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},  // overlong form
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace cvpos
