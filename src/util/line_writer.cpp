#include "util/line_writer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace cvpos {

namespace {

// How often a writer waiting for its reader looks whether it should end.
constexpr int kStopPollMs = 100;
// How long the destructor lets queued lines go out, and how long it waits for the thread.
constexpr std::chrono::milliseconds kDestructorFlush{200};
constexpr std::chrono::milliseconds kDestructorJoin{500};

}  // namespace

// Everything the writer thread touches, kept alive by the thread itself should it outlive the
// writer (a write the system never lets finish).
struct LineWriter::State {
  explicit State(int descriptor, size_t cap) : fd(descriptor), capacity(cap == 0 ? 1 : cap) {}

  enum class Outcome { kWritten, kBroken, kStopped };

  // Writes all of text unless the descriptor fails or the writer is told to stop. Pieces of at
  // most PIPE_BUF bytes after poll said "writable" keep a blocking descriptor from holding the
  // thread for long, so a stop is noticed.
  Outcome WriteAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, kStopPollMs);
      if (stop.load()) return Outcome::kStopped;
      if (ready < 0 && errno != EINTR) return Outcome::kBroken;
      if (ready <= 0) continue;
      size_t piece = std::min<size_t>(text.size() - done, PIPE_BUF);
      ssize_t n = ::write(fd, text.data() + done, piece);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Outcome::kBroken;  // EPIPE, EBADF, EIO: the reader is gone for good
      }
    }
    return Outcome::kWritten;
  }

  void Run() {
    // A write to a pipe without a reader raises SIGPIPE on the writing thread; blocked here it
    // never ends the process, and the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      wake.wait(lock, [this] { return stop.load() || !queue.empty(); });
      if (stop.load()) break;
      // The note goes out right where the lines went missing.
      Entry e = std::move(queue.front());
      queue.pop_front();
      std::string text = std::move(e.line) + '\n';
      if (e.droppedAfter > 0) text += std::to_string(e.droppedAfter) + " lines dropped\n";
      writing = true;
      lock.unlock();
      Outcome outcome = WriteAll(text);
      lock.lock();
      writing = false;
      if (outcome == Outcome::kBroken) {
        broken = true;
        queue.clear();
      }
      drained.notify_all();
      if (outcome != Outcome::kWritten) break;
    }
    finished = true;
    drained.notify_all();
  }

  bool AllWritten() const { return queue.empty() && !writing; }

  const int fd;
  const size_t capacity;
  std::atomic<bool> stop{false};

  mutable std::mutex m;
  std::condition_variable wake;
  std::condition_variable drained;
  struct Entry {
    std::string line;
    // Lines dropped right after this one because the queue was full.
    long droppedAfter = 0;
  };
  std::deque<Entry> queue;
  long dropped = 0;
  bool writing = false;
  bool broken = false;
  bool finished = false;
};

LineWriter::LineWriter(int fd, size_t capacity) : state_(std::make_shared<State>(fd, capacity)) {
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state] { state->Run(); });
}

LineWriter::~LineWriter() {
  Flush(kDestructorFlush);
  std::unique_lock<std::mutex> lock(state_->m);
  state_->stop = true;
  state_->wake.notify_all();
  bool ended = state_->drained.wait_for(lock, kDestructorJoin, [this] { return state_->finished; });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // stuck in a write; it ends with the process, holding only its state
  }
}

void LineWriter::Write(std::string line) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.m);
  if (s.broken || s.stop.load()) return;
  if (s.queue.size() >= s.capacity) {
    ++s.dropped;
    ++s.queue.back().droppedAfter;
    return;
  }
  s.queue.push_back(State::Entry{std::move(line), 0});
  s.wake.notify_one();
}

bool LineWriter::Flush(std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.m);
  s.drained.wait_for(lock, timeout, [&s] { return s.broken || s.finished || s.AllWritten(); });
  return s.AllWritten();
}

long LineWriter::Dropped() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->dropped;
}

bool LineWriter::Broken() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->broken;
}

namespace {

std::atomic<LineWriter*> standardOutput{nullptr};
std::once_flag standardOutputMade;

}  // namespace

LineWriter& StandardOutput() {
  std::call_once(standardOutputMade, [] { standardOutput.store(new LineWriter(STDOUT_FILENO)); });
  return *standardOutput.load();
}

void FlushStandardOutput(std::chrono::milliseconds timeout) {
  if (LineWriter* w = standardOutput.load()) w->Flush(timeout);
}

}  // namespace cvpos
