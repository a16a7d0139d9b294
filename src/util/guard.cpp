/*
 * Flattens text to one line: each run of spaces, tabs and line breaks becomes one space, none at
 * either end, so "a\n\n b" gives "a b".
 */
#include "util/guard.h"

namespace cvpos {

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ') {
      if (!space && !out.empty()) out += ' ';
      space = true;
    } else {
      out += c;
      space = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace cvpos
