// Printed lines against real pipes: a reader that never reads, and a reader that has gone.

#include "util/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/process_printer.h"
#include "fakes.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using testing::TestRig;

// Long enough for any Write that does not wait for the reader; a Write that does never ends.
constexpr auto kNoWaitBound = 20s;

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseReader();
    CloseWriter();
  }
  int writer() const { return write_; }
  // Fills the pipe's buffer with lines "fill..." until it takes no more.
  void Fill() {
    int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::string fill = "fill" + std::string(1019, 'f') + "\n";
    while (::write(write_, fill.data(), fill.size()) > 0) {
    }
    ::fcntl(write_, F_SETFL, flags);
  }
  void CloseReader() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  void CloseWriter() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Reads on a thread of its own until the writing end is closed; the lines read.
  std::future<std::vector<std::string>> ReadAll() {
    int fd = read_;
    return std::async(std::launch::async, [fd] {
      std::string all;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
      std::vector<std::string> lines;
      size_t start = 0;
      for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(all.substr(start, nl - start));
      }
      return lines;
    });
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Runs body on another thread; false when it has not returned within kNoWaitBound.
template <typename Body>
bool ReturnsWithoutTheReader(Body body) {
  auto done = std::async(std::launch::async, body);
  return done.wait_for(kNoWaitBound) == std::future_status::ready;
}

std::string Numbered(int i) {
  // Long lines fill the pipe's buffer soon.
  return "line " + std::to_string(i) + " " + std::string(1000, 'x');
}

TEST(LineWriter, StalledReaderLosesLinesAndIsToldWhereOnceItCatchesUp) {
  Pipe pipe;
  pipe.Fill();
  constexpr int kLines = 400;
  auto writer = std::make_unique<LineWriter>(pipe.writer(), /*capacity=*/8);
  ASSERT_TRUE(ReturnsWithoutTheReader([&] {
    for (int i = 0; i < kLines; ++i) writer->Write(Numbered(i));
  })) << "Write waited for a reader that never reads";
  EXPECT_FALSE(writer->Flush(100ms)) << "the pipe is full; nothing can have drained";
  const long dropped = writer->Dropped();
  EXPECT_GT(dropped, 0);

  // The reader catches up: every line is either read, in order, or counted in a note that
  // stands exactly where the lines went missing.
  auto read = pipe.ReadAll();
  ASSERT_TRUE(writer->Flush(20s));
  writer->Write("after the gap");
  ASSERT_TRUE(writer->Flush(20s));
  writer.reset();
  pipe.CloseWriter();
  std::vector<std::string> lines = read.get();

  const std::regex line(R"(line (\d+) x+)"), note(R"((\d+) lines dropped)");
  int expected = 0;
  long noted = 0;
  std::smatch m;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k].rfind("fill", 0) == 0) continue;
    if (std::regex_match(lines[k], m, line)) {
      EXPECT_EQ(std::stoi(m[1]), expected) << "a gap without a note before line " << k;
      ++expected;
    } else if (std::regex_match(lines[k], m, note)) {
      EXPECT_GT(expected, 0) << "a note before any line";
      EXPECT_TRUE(std::regex_match(lines[k - 1], line)) << "two notes in a row";
      expected += std::stoi(m[1]);
      noted += std::stol(m[1]);
    } else {
      ADD_FAILURE() << "unexpected line " << lines[k].substr(0, 40);
    }
  }
  EXPECT_EQ(expected, kLines) << "lines neither written nor noted";
  EXPECT_EQ(noted, dropped);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the gap") << "a writer that caught up writes on";
}

TEST(LineWriter, ClosedReaderEndsThePrintingNotTheProcess) {
  // The default action of SIGPIPE ends the process: the writer must not raise it.
  auto saved = std::signal(SIGPIPE, SIG_DFL);
  Pipe pipe;
  pipe.CloseReader();
  LineWriter writer(pipe.writer(), 16);
  writer.Write("nobody reads this");
  EXPECT_TRUE(writer.Flush(20s));
  EXPECT_TRUE(writer.Broken());
  EXPECT_TRUE(ReturnsWithoutTheReader([&] {
    for (int i = 0; i < 1000; ++i) writer.Write(Numbered(i));
  }));
  EXPECT_TRUE(writer.Flush(1s)) << "lines after the break are discarded, not queued";
  std::signal(SIGPIPE, saved);
}

TEST(LineWriter, WritesEveryLineInOrderToAReader) {
  Pipe pipe;
  auto read = pipe.ReadAll();
  {
    LineWriter writer(pipe.writer(), 4);
    for (int i = 0; i < 50; ++i) {
      writer.Write("n" + std::to_string(i));
      // A reader that keeps up loses nothing, even with a tiny queue.
      ASSERT_TRUE(writer.Flush(20s));
    }
    writer.Write("");
    EXPECT_EQ(writer.Dropped(), 0);
  }
  pipe.CloseWriter();
  std::vector<std::string> want;
  for (int i = 0; i < 50; ++i) want.push_back("n" + std::to_string(i));
  want.push_back("");
  EXPECT_EQ(read.get(), want) << "the destructor lets queued lines out";
}

TEST(AppPrint, ThreadsPrintWholeLinesAndListenersSeeThemInTheSameOrder) {
  Pipe pipe;
  auto read = pipe.ReadAll();
  TestRig t;
  t.printer.printSink = nullptr;
  t.printer.lineWriter = std::make_shared<LineWriter>(pipe.writer());
  std::mutex m;
  std::vector<std::string> heard;
  t.printer.AddLineListener([&](const std::string& l) {
    std::lock_guard<std::mutex> lock(m);
    heard.push_back(l);
  });
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&t, k] {
      for (int i = 0; i < 200; ++i) t.printer.Print(std::to_string(k) + ":" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(t.printer.lineWriter->Flush(20s));
  t.printer.lineWriter.reset();
  pipe.CloseWriter();
  std::vector<std::string> lines = read.get();
  ASSERT_EQ(lines.size(), 800u);
  EXPECT_EQ(lines, heard);
  // Each thread's lines keep their order.
  std::vector<int> next(4, 0);
  for (const std::string& l : lines) {
    int k = l[0] - '0';
    EXPECT_EQ(l.substr(2), std::to_string(next[k]++));
  }
}

TEST(AppPrint, StalledReaderNeverHoldsPrintAndListenersStillHearEveryLine) {
  Pipe pipe;
  pipe.Fill();
  TestRig t;
  t.printer.printSink = nullptr;
  t.printer.lineWriter = std::make_shared<LineWriter>(pipe.writer(), 4);
  int heard = 0;
  t.printer.AddLineListener([&](const std::string&) { ++heard; });
  EXPECT_TRUE(ReturnsWithoutTheReader([&] {
    for (int i = 0; i < 300; ++i) t.printer.Print(Numbered(i));
  }));
  EXPECT_EQ(heard, 300);
  EXPECT_GT(t.printer.lineWriter->Dropped(), 0);
  // Ends the writer's wait for the reader.
  pipe.CloseReader();
}

TEST(AppPrint, SinkIsCalledAtOnceAndInOrderAndAFaultyListenerHarmsNobody) {
  TestRig t;
  std::vector<std::string> heard;
  t.printer.AddLineListener([](const std::string&) { throw std::runtime_error("listener fault"); });
  t.printer.AddLineListener([&](const std::string& l) { heard.push_back(l); });
  t.printer.Print("one");
  EXPECT_EQ(t.lines, std::vector<std::string>{"one"});
  t.printer.Print("two");
  EXPECT_EQ(t.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(heard, t.lines);
}

TEST(AppPrint, ListenerThatPrintsNeitherHangsNorHearsItself) {
  TestRig t;
  int heard = 0;
  t.printer.AddLineListener([&](const std::string& l) {
    ++heard;
    t.printer.Print("heard " + l);
  });
  t.printer.Print("one");  // taking the print lock twice would hang here
  EXPECT_EQ(t.lines, (std::vector<std::string>{"one", "heard one"}));
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace cvpos
