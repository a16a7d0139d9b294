#include "app/app.h"

#include <cstdio>
#include <mutex>

namespace cvpos {

void App::Print(const std::string& line) const {
  // The frame loop's thread prints too; lines never interleave.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& listener : lineListeners) listener(line);
  if (printSink) {
    printSink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace cvpos
