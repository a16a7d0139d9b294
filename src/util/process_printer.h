#pragma once
// The program's printer: one line at a time to standard output (or a line writer, or a test's
// sink), and a copy of every line to the listeners (the messages panel).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/printer.h"

namespace cvpos {

class LineWriter;

class ProcessPrinter : public Printer {
 public:
  ProcessPrinter() = default;
  ProcessPrinter(const ProcessPrinter&) = delete;
  ProcessPrinter& operator=(const ProcessPrinter&) = delete;

  // Prints one line on standard output. Never waits for the reader: a stalled reader loses
  // lines (they are counted), a closed one ends the printing, not the program. Any thread may
  // print; lines never interleave.
  void Print(const std::string& line) const override;
  // Also hands every printed line to listener, on the thread that printed it and in printing
  // order; a listener passes the line on to its own thread. A line a listener prints itself
  // goes out but reaches no listener.
  void AddLineListener(std::function<void(const std::string&)> listener);

  // Takes the lines in place of standard output, called synchronously and in order (tests).
  std::function<void(const std::string&)> printSink;
  // Where lines go without a sink; empty means the process's standard output.
  std::shared_ptr<LineWriter> lineWriter;

 private:
  mutable std::mutex printMutex_;
  std::vector<std::function<void(const std::string&)>> lineListeners_;
};

}  // namespace cvpos
