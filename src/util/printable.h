#pragma once
// Text from outside the program (a settings file, a file name, a peer's reply) shown in a
// printed line or the messages panel: control characters and bytes that are not UTF-8 would
// move the terminal's cursor, split the line or garble the panel.

#include <string>
#include <string_view>

namespace cvpos {

// The text with each control character (below 0x20, 0x7F, U+0080 to U+009F) and each byte
// that is not part of a well-formed UTF-8 character written as "\xNN"; a backslash stays as
// it is. Well-formed UTF-8 text without control characters comes back unchanged.
std::string Printable(std::string_view text);

}  // namespace cvpos
