#pragma once
// A printer that keeps its lines, for tests whose parts print from threads of their own.

#include <mutex>
#include <string>
#include <vector>

#include "util/printer.h"

namespace cvpos::testing {

class ListPrinter : public Printer {
 public:
  void Print(const std::string& line) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that hold `part`.
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> lines_;
};

}  // namespace cvpos::testing
