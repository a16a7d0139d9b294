#pragma once
// Where a part of the program sends its one-line messages: standard output, the messages panel,
// or a test's list. Parts take a Printer in their constructor instead of reaching for a context.

#include <string>

namespace cvpos {

class Printer {
 public:
  virtual ~Printer() = default;
  // Prints one line; any thread may call it, and lines never interleave.
  virtual void Print(const std::string& line) const = 0;
};

}  // namespace cvpos
