#include "util/process_printer.h"

#include "util/line_writer.h"

namespace cvpos {

namespace {

// Set while this thread is inside Print, which then holds the print lock already.
thread_local bool insidePrint = false;

class InsidePrint {
 public:
  InsidePrint() { insidePrint = true; }
  ~InsidePrint() { insidePrint = false; }
  InsidePrint(const InsidePrint&) = delete;
  InsidePrint& operator=(const InsidePrint&) = delete;
};

}  // namespace

void ProcessPrinter::Print(const std::string& line) const {
  auto emit = [this](const std::string& l) {
    if (printSink) {
      printSink(l);
    } else if (lineWriter) {
      lineWriter->Write(l);
    } else {
      StandardOutput().Write(l);
    }
  };
  if (insidePrint) {
    // A listener (or a sink) that prints: its line goes out, but is not handed to the
    // listeners again, and taking the lock a second time would never return.
    emit(line);
    return;
  }
  std::lock_guard<std::mutex> lock(printMutex_);
  InsidePrint inside;
  emit(line);
  for (const auto& listener : lineListeners_) {
    try {
      listener(line);
    } catch (...) {
      // A listener's fault must not turn printing a line into a failure of whoever printed.
    }
  }
}

void ProcessPrinter::AddLineListener(std::function<void(const std::string&)> listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(printMutex_);
  lineListeners_.push_back(std::move(listener));
}

}  // namespace cvpos
