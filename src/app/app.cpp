#include "app/app.h"

#include <cstdio>

namespace cvpos {

void App::Print(const std::string& line) const {
  if (printSink) {
    printSink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace cvpos
