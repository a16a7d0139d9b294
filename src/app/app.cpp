#include "app/app.h"

#include "app/line_writer.h"

namespace cvpos {

void App::Print(const std::string& line) const {
  std::lock_guard<std::mutex> lock(printMutex_);
  if (printSink) {
    printSink(line);
  } else if (lineWriter) {
    lineWriter->Write(line);
  } else {
    StandardOutput().Write(line);
  }
  for (const auto& listener : lineListeners_) {
    try {
      listener(line);
    } catch (...) {
      // A listener's fault must not turn printing a line into a failure of whoever printed.
    }
  }
}

void App::AddLineListener(std::function<void(const std::string&)> listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(printMutex_);
  lineListeners_.push_back(std::move(listener));
}

}  // namespace cvpos
