#pragma once
// Printed lines go out on a thread of their own. A reader of standard output that stalls (a
// terminal on hold, a full pipe nobody empties) would otherwise hold whichever thread prints,
// the GUI and the telegram included; a reader that went away (a closed pipe) would end the
// program with SIGPIPE.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace cvpos {

class LineWriter {
 public:
  // About a minute of the busiest printing (a telegram a second plus complaints) and well
  // under a megabyte of memory.
  static constexpr size_t kDefaultCapacity = 4096;

  // Writes to the descriptor fd, which stays open and is never closed here. At most capacity
  // lines wait for the reader.
  explicit LineWriter(int fd, size_t capacity = kDefaultCapacity);
  // Gives the queued lines a short while to go out, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one line (the line break is added) and returns at once. While the queue is full the
  // line is dropped and counted; once the reader has drained the queue up to that gap, one line
  // "<n> lines dropped" stands where the lines went missing. After the descriptor failed (its
  // reader has gone) lines are discarded.
  void Write(std::string line);
  // Waits at most timeout until every queued line has been written or the descriptor has
  // failed; true when nothing is left to write.
  bool Flush(std::chrono::milliseconds timeout);
  // Lines dropped so far because the queue was full.
  long Dropped() const;
  // The descriptor failed (for instance a broken pipe): nothing more is written.
  bool Broken() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The process's standard output, made at first use and never destroyed: other threads may
// print until the process ends.
LineWriter& StandardOutput();
// Gives the lines queued for standard output at most timeout to go out; for the ways out of
// the process that skip destructors. Does nothing when nothing was ever printed.
void FlushStandardOutput(std::chrono::milliseconds timeout);

}  // namespace cvpos
