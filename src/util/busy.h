#pragma once
// The name of a modal operation in progress (a region selection, a calibration run). OpenCV's
// window loop runs events meanwhile, so handlers look at it to avoid re-entering.

#include <string>

namespace cvpos {

struct BusyFlag {
  // Empty when nothing modal runs.
  std::string name;
  bool busy() const { return !name.empty(); }
};

// Names a modal operation for as long as it runs, and clears it on every way out.
class BusyScope {
 public:
  BusyScope(BusyFlag& flag, const char* what) : flag_(flag) { flag_.name = what; }
  ~BusyScope() { flag_.name.clear(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyFlag& flag_;
};

}  // namespace cvpos
