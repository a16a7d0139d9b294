// What printing a line costs the thread that prints. "bare" is the one write(2) the line needs
// (what a synchronous print does at best); "ours" hands it to the writer thread. The "hold" rows
// give, in real time, how long one print holds the printer when the reader has stalled: a
// synchronous print would wait there for ever.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "util/process_printer.h"
#include "util/line_writer.h"
#include "null_services.h"
#include "ratio.h"

namespace {

using cvpos::ProcessPrinter;
using cvpos::LineWriter;

const std::string kLine = "$ARUCOX1.23Y-20.50Z85.00RO178.40PI-2.50YA10.00E0#";

struct PrintingApp {
  explicit PrintingApp(int fd) { app.lineWriter = std::make_shared<LineWriter>(fd); }
  ProcessPrinter app;
};

void PrintBare(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    std::string text = kLine + '\n';
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
  }
  ::close(fd);
}

void PrintOurs(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY);
  {
    PrintingApp p(fd);
    for (auto _ : state) p.app.Print(kLine);
  }
  ::close(fd);
}

// A pipe whose reader never reads, filled before the run.
void PrintHoldStalled(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  while (::write(fds[1], kLine.data(), kLine.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, flags);
  {
    PrintingApp p(fds[1]);
    for (auto _ : state) p.app.Print(kLine);
    ::close(fds[0]);  // lets the writer thread end
  }
  ::close(fds[1]);
}

BENCHMARK(PrintBare)->Name("print/bare/0");
BENCHMARK(PrintOurs)->Name("print/ours/0");
BENCHMARK(PrintHoldStalled)->Name("print_hold_realtime/stalled")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
