// Recording and replay: recorded pictures come back with the same pixels in the same order,
// at their pace or as fast as possible; an unreadable picture is skipped and told once; a
// failed write stops the recording with one message; a slow disk never holds the caller.

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "camera/frame_loop.h"
#include "record/recorder.h"
#include "record/replay_source.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Noise pictures: any lossy step or a swapped order shows at once.
FramePtr NoiseFrame(long number, std::chrono::steady_clock::time_point captured) {
  auto f = std::make_shared<Frame>();
  f->image.create(48, 64, CV_8UC3);
  // The seed depends on the number alone, so a frame can be made again identically, while
  // neighbours differ: number 2 seeds with 2 * 7919 + 1 = 15839.
  cv::RNG rng(static_cast<uint64_t>(number) * 7919u + 1u);
  // The upper bound is exclusive for integer pictures, so 256 gives the full byte range 0..255.
  rng.fill(f->image, cv::RNG::UNIFORM, 0, 256);
  f->number = number;
  f->captured = captured;
  f->capturedWall = std::chrono::system_clock::now();
  return f;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws on a mismatch. The largest single
  // difference is zero only when every channel of every pixel agrees.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Collects printed lines under a lock, because a recorder may print from another thread than the
// one that runs the test.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The returned function keeps a pointer to this object, so a Lines must outlive the recorder or
  // source it is given to; the tests declare it first.
  Recorder::Print sink() {
    return [this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(l);
    };
  }
  // Returns a copy, so a test can look through the lines without holding the lock.
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvpos_record_XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why tmpl is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Only the name is set here. The folder does not exist until a recorder's Start makes it.
    dir_ = (root_ / "rec").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Records frames 1..n (numbers from `first`), `gap` apart in capture time.
  std::vector<FramePtr> Record(int n, milliseconds gap, long first = 1) {
    std::vector<FramePtr> frames;
    const auto t0 = std::chrono::steady_clock::now();
    // Capture times are computed, not measured: frame i lies exactly i * gap after t0, however
    // long the noise takes to make. Tests can therefore expect exact offsets in the index.
    for (int i = 0; i < n; ++i) frames.push_back(NoiseFrame(first + i, t0 + i * gap));
    Recorder rec(dir_, recorderLines_.sink());
    std::string error;
    EXPECT_TRUE(rec.Start(&error)) << error;
    for (auto& f : frames) rec.Push(f);
    // Stop lets the queued frames be written before the counters are read; without it written()
    // could still lag behind n.
    rec.Stop();
    EXPECT_EQ(rec.written(), n);
    EXPECT_FALSE(rec.failed());
    return frames;
  }

  fs::path root_;
  std::string dir_;
  Lines recorderLines_;
};

// Reads twice as many pictures as were recorded, so the second round shows that the end leads back
// to the first picture without a failed read in between.
TEST_F(Recording, ReplayGivesTheSamePixelsInOrderAndStartsAgainAtTheEnd) {
  auto frames = Record(8, milliseconds(33), 41);
  EXPECT_TRUE(recorderLines_.get().empty());
  ASSERT_TRUE(IsRecordingDir(dir_));

  Lines told;
  auto source = OpenRecording(dir_, /*fast=*/true, told.sink());
  ASSERT_TRUE(source->isOpened());
  EXPECT_NE(source->describe().find(dir_), std::string::npos);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < frames.size(); ++i) {
      cv::Mat got;
      ASSERT_TRUE(source->read(got)) << round << "/" << i;
      EXPECT_TRUE(SamePixels(got, frames[i]->image)) << "round " << round << ", frame " << i;
    }
  }
  // Starting again at the end is normal and must not print a line.
  EXPECT_TRUE(told.get().empty());

  // The index: frame numbers and nanoseconds after the first picture.
  std::ifstream index(fs::path(dir_) / kRecordingIndex);
  std::string line;
  std::getline(index, line);
  EXPECT_EQ(line, kRecordingHeader);
  std::getline(index, line);
  // The first row has offset 0 whatever the clock showed, and the file name carries the number
  // padded to eight digits.
  EXPECT_EQ(line, "41,0,frame_00000041.png");
  std::getline(index, line);
  // One gap of 33 ms is 33 * 1000000 = 33000000 nanoseconds.
  EXPECT_EQ(line, "42,33000000,frame_00000042.png");
}

TEST_F(Recording, FrameLoopRecordsWhatItReadsAndReplaysIt) {
  // A recording of a recording through the frame loop's listener holds the same pictures.
  auto frames = Record(4, milliseconds(20));
  const std::string copy = (root_ / "copy").string();
  // Declared before the loop, so the loop and its listener, which refers to rec, are destroyed
  // first.
  Recorder rec(copy, nullptr);
  ASSERT_TRUE(rec.Start(nullptr));
  FrameLoop loop([this] { return OpenRecording(dir_, true, [](const std::string&) {}); },
                 "recording", [](const std::string&) {});
  loop.SetFrameListener([&rec](const FramePtr& f) { rec.Push(f); });
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(loop.Step());
    ASSERT_TRUE(loop.Latest());
    EXPECT_TRUE(SamePixels(loop.Latest()->image, frames[i]->image)) << i;
  }
  // The copy is opened only after Stop, when all four pushed pictures have been written.
  rec.Stop();
  EXPECT_EQ(rec.written(), 4);
  auto again = OpenRecording(copy, true, [](const std::string&) {});
  for (int i = 0; i < 4; ++i) {
    cv::Mat got;
    ASSERT_TRUE(again->read(got));
    EXPECT_TRUE(SamePixels(got, frames[i]->image)) << i;
  }
}

// A camera without numbers of its own, for the switch away from a replay.
class PlainSource : public FrameSource {
 public:
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    // A new Mat for each read, so a frame kept from an earlier step is not overwritten.
    frame = cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    return true;
  }
  std::string describe() const override { return "plain"; }
};

TEST_F(Recording, ReplayedFramesKeepTheirRecordedNumbers) {
  // The recorder dropped pictures 44..46 and 48 of the run; picture 42 is lost on disk since.
  const auto t0 = std::chrono::steady_clock::now();
  Recorder rec(dir_, nullptr);
  ASSERT_TRUE(rec.Start(nullptr));
  // The gaps in the numbers stand for drops; capture times follow the numbers, so 43 and 47 lie 4
  // * 5 = 20 ms apart.
  for (long n : {41, 42, 43, 47, 49}) rec.Push(NoiseFrame(n, t0 + n * milliseconds(5)));
  rec.Stop();
  // Only the file goes; the row for 42 stays in the index, so replay has to step over it.
  fs::remove(fs::path(dir_) / "frame_00000042.png");

  FrameLoop loop([this] { return OpenRecording(dir_, true, [](const std::string&) {}); },
                 "recording", [](const std::string&) {});
  std::vector<long> numbers;
  // Four of the five pictures can still be read, so eight steps make exactly two rounds.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(loop.Step());
    numbers.push_back(loop.Latest()->number);
  }
  // The second round through the recording gives the same numbers again.
  EXPECT_EQ(numbers, (std::vector<long>{41, 43, 47, 49, 41, 43, 47, 49}));

  // A camera without numbers that follows counts on above every number handed out.
  bool switched = false;
  // The result is looked at only after the next Step, which is where the new source has to be in
  // use.
  loop.Switch([] { return std::make_unique<PlainSource>(); }, "plain",
              [&switched](bool ok, const std::string&) { switched = ok; });
  ASSERT_TRUE(loop.Step());
  ASSERT_TRUE(switched);
  // The highest number handed out is 49, so the first picture of the camera gets 49 + 1 = 50 and
  // does not repeat a replayed one.
  EXPECT_EQ(loop.Latest()->number, 50);
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(loop.Latest()->number, 51);
}

TEST_F(Recording, ReplayKeepsTheRecordedPaceUnlessFast) {
  Record(6, milliseconds(80));
  auto paced = OpenRecording(dir_, false, [](const std::string&) {});
  cv::Mat got;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(paced->read(got));
  // Five gaps of 80 ms lie between the first and the last picture.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(5 * 80 - 5));
}

// The start of a PNG file that declares a 20000 x 20000 picture: refused on its header.
std::string HugePngHeader() {
  // The length is passed because the literal holds zero bytes; without it the string would end at
  // the first of them.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29);
  return b + std::string(4, '\0') + std::string(1000, '\x55');
}

// Damages three pictures in different ways plus one index row, then replays three rounds, so a
// message repeated per round would show in the line count.
TEST_F(Recording, UnreadablePicturesAreSkippedAndToldOnce) {
  auto frames = Record(6, milliseconds(10));
  // Opening for writing truncates, so this replaces the recorded picture under its old name.
  std::ofstream(fs::path(dir_) / "frame_00000002.png", std::ios::binary) << HugePngHeader();
  std::ofstream(fs::path(dir_) / "frame_00000003.png") << "not a picture";
  fs::remove(fs::path(dir_) / "frame_00000005.png");
  // A row cut off when the recorder was ended.
  std::ofstream(fs::path(dir_) / kRecordingIndex, std::ios::app) << "7,12";

  Lines told;
  auto source = OpenRecording(dir_, true, told.sink());
  // Positions in frames, one below the frame numbers: with 2, 3 and 5 unreadable, numbers 1, 4 and
  // 6 remain, at 0, 3 and 5.
  const int expected[] = {0, 3, 5};
  for (int round = 0; round < 3; ++round) {
    for (int i : expected) {
      cv::Mat got;
      ASSERT_TRUE(source->read(got));
      EXPECT_TRUE(SamePixels(got, frames[i]->image)) << "round " << round << ", frame " << i;
    }
  }
  auto lines = told.get();
  // One line for the cut index row, which comes first, and one for each of the three pictures in
  // replay order.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("index"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("frame 2 (frame_00000002.png) is 20000x20000 pixels, over the bound"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("frame_00000003.png"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("frame_00000005.png"), std::string::npos) << lines[3];
}

TEST_F(Recording, RecordingOfNothingReadableGivesNoPicture) {
  Record(2, milliseconds(10));
  for (auto name : {"frame_00000001.png", "frame_00000002.png"}) fs::remove(fs::path(dir_) / name);
  auto source = OpenRecording(dir_, true, [](const std::string&) {});
  cv::Mat got;
  // With every file gone, read has to return false instead of going round the index forever; the
  // second call must end the same way.
  EXPECT_FALSE(source->read(got));
  EXPECT_FALSE(source->read(got));
}

TEST_F(Recording, FailedWriteStopsTheRecordingWithOneMessage) {
  Recorder::Options options;
  int calls = 0;
  options.writeFile = [&calls](const std::string& path, const std::vector<uchar>& bytes,
                               std::string* why) {
    // Calls 1 to 3 write the whole file; the fourth is the first to fail, so frame 4 is the one
    // left half written.
    if (++calls > 3) {
      // Leaves half a file behind, as a full disk does.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 10);
      *why = "No space left on device";
      return false;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return true;
  };
  Lines told;
  Recorder rec(dir_, told.sink(), options);
  std::string error;
  ASSERT_TRUE(rec.Start(&error)) << error;
  std::vector<FramePtr> frames;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= 10; ++i) {
    frames.push_back(NoiseFrame(i, t0 + i * milliseconds(10)));
    rec.Push(frames.back());
    // Gives the writer time between pushes, so that later frames can also arrive after the
    // failure.
    std::this_thread::sleep_for(milliseconds(2));
  }
  rec.Stop();
  EXPECT_TRUE(rec.failed());
  EXPECT_EQ(rec.written(), 3);
  auto lines = told.get();
  // Frames 4 to 10 are all missing from the recording, yet only one line may tell of it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Recording stopped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];
  // The ten bytes left by the failed call must have been removed, so no broken picture stays in
  // the folder.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "frame_00000004.png"));

  // What was written before the failure replays.
  auto source = OpenRecording(dir_, true, [](const std::string&) {});
  for (int i = 0; i < 3; ++i) {
    cv::Mat got;
    ASSERT_TRUE(source->read(got));
    EXPECT_TRUE(SamePixels(got, frames[i]->image)) << i;
  }
}

TEST_F(Recording, FramesThatCannotBeEncodedAreCountedAndToldOnce) {
  Lines told;
  Recorder rec(dir_, told.sink());
  ASSERT_TRUE(rec.Start(nullptr));
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= 5; ++i) {
    // Works on a copy of the frame, so its picture can be replaced before it is pushed.
    auto f = std::make_shared<Frame>(*NoiseFrame(i, t0 + i * milliseconds(10)));
    // Two channels: PNG has no such layout. And a frame without a picture.
    if (i == 2) f->image = cv::Mat(48, 64, CV_8UC2, cv::Scalar(1, 2));
    if (i == 4) f->image.release();
    rec.Push(f);
  }
  rec.Stop();
  // A frame that cannot be encoded is skipped, unlike a failed write, which ends the recording.
  EXPECT_FALSE(rec.failed());
  EXPECT_EQ(rec.written(), 3);
  EXPECT_EQ(rec.unencoded(), 2);
  auto lines = told.get();
  // Frames 2 and 4 are both counted in unencoded(), but only the first of them gets a line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Recording skips frame 2: it cannot be encoded"), std::string::npos)
      << lines[0];
  auto source = OpenRecording(dir_, true, [](const std::string&) {});
  for (long number : {1L, 3L, 5L}) {
    cv::Mat got;
    ASSERT_TRUE(source->read(got));
    // The number belongs to the picture just read, so it is asked for after read; the skipped
    // frames leave gaps.
    EXPECT_EQ(source->frameNumber(), number);
  }
}

// Uses the recorder's own file writing, with no writeFile option, so the error text comes from the
// system.
TEST_F(Recording, FullDiskStopsTheRecording) {
  // The second picture's file leads to a device that is always full.
  Lines told;
  Recorder rec(dir_, told.sink());
  ASSERT_TRUE(rec.Start(nullptr));
  // Must follow Start, which makes the folder, and precede the push of frame 2, whose file name
  // the link takes.
  fs::create_symlink("/dev/full", fs::path(dir_) / "frame_00000002.png");
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= 3; ++i) {
    rec.Push(NoiseFrame(i, t0 + i * milliseconds(10)));
    // Leaves the writer time to finish one picture before the next arrives, so the failure falls
    // between pushes and not only in Stop.
    std::this_thread::sleep_for(milliseconds(20));
  }
  rec.Stop();
  EXPECT_TRUE(rec.failed());
  EXPECT_EQ(rec.written(), 1);
  auto lines = told.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("frame_00000002.png: No space left on device"), std::string::npos)
      << lines[0];
}

TEST_F(Recording, SlowDiskDropsFramesInsteadOfHoldingTheCaller) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  Recorder::Options options;
  options.queueLimit = 4;
  options.writeFile = [&](const std::string& path, const std::vector<uchar>& bytes, std::string*) {
    std::unique_lock<std::mutex> lock(m);
    // Blocks the writer until the test sets release. The predicate also covers a write that begins
    // after the notification: it returns at once.
    cv.wait(lock, [&] { return release; });
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return true;
  };
  Lines told;
  Recorder rec(dir_, told.sink(), options);
  ASSERT_TRUE(rec.Start(nullptr));
  const auto t0 = std::chrono::steady_clock::now();
  // The writer holds on to the first picture: every push still returns.
  for (int i = 1; i <= 50; ++i) rec.Push(NoiseFrame(i, t0 + i * milliseconds(10)));
  // At most one picture is in the writer's hands and four are queued, so at least 50 - 1 - 4 = 45
  // are dropped. It can be one more if the queue fills before the writer takes its first.
  EXPECT_GE(rec.dropped(), 50 - 1 - 4);
  {
    // Changing release under the mutex keeps the writer from missing it between testing the
    // predicate and going to sleep.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // Has to come after the release: the queued pictures still have to pass through writeFile.
  rec.Stop();
  EXPECT_FALSE(rec.failed());
  // Every pushed frame ends in exactly one of the two counters.
  EXPECT_EQ(rec.written() + rec.dropped(), 50);
  auto lines = told.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("dropped"), std::string::npos) << lines[0];
}

TEST_F(Recording, FinishWritesWhatIsQueuedOrGivesUpAfterItsTime) {
  // A disk that takes 50 ms a picture.
  Recorder::Options options;
  options.writeFile = [](const std::string& path, const std::vector<uchar>& bytes, std::string*) {
    std::this_thread::sleep_for(milliseconds(50));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return true;
  };
  const auto t0 = std::chrono::steady_clock::now();
  struct {
    milliseconds most;
    // Twenty pictures at 50 ms need about 1000 ms. A limit of 60000 ms is ample, while 120 ms ends
    // after the first few.
    bool all;
  } cases[] = {{milliseconds(60000), true}, {milliseconds(120), false}};
  for (auto& c : cases) {
    // The previous case left a recording here, and Start refuses a folder that already holds one.
    fs::remove_all(dir_);
    Lines told;
    Recorder rec(dir_, told.sink(), options);
    ASSERT_TRUE(rec.Start(nullptr));
    for (int i = 1; i <= 20; ++i) rec.Push(NoiseFrame(i, t0 + i * milliseconds(10)));
    EXPECT_EQ(rec.Finish(c.most), c.all) << c.most.count();
    // Frames given up on when the time runs out count as dropped, so the sum holds in both cases.
    // It is checked before frame 21 is pushed.
    EXPECT_EQ(rec.written() + rec.dropped(), 20);
    rec.Push(NoiseFrame(21, t0 + milliseconds(210)));  // after the end: dropped, never written
    auto lines = told.get();
    if (c.all) {
      EXPECT_EQ(rec.written(), 20);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_LT(rec.written(), 20);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("not written"), std::string::npos) << lines[0];
    }
    // What was written replays, in order, and nothing else is in the index.
    auto source = OpenRecording(dir_, true, [](const std::string&) {});
    std::ifstream index(fs::path(dir_) / kRecordingIndex);
    // Starts at -1 to leave out the header line: a header and 20 rows make 21 lines and a count of
    // 20.
    long rowsInIndex = -1;
    for (std::string l; std::getline(index, l);) ++rowsInIndex;
    EXPECT_EQ(rowsInIndex, rec.written());
    cv::Mat got;
    ASSERT_TRUE(source->read(got));
    EXPECT_EQ(source->frameNumber(), 1);
  }
}

// Tries three targets that cannot be used: a folder with a recording, a plain file and a link that
// leads nowhere. Each refusal has to give its reason in error.
TEST_F(Recording, FolderThatCannotTakeANewRecordingIsRefused) {
  Record(1, milliseconds(10));
  std::string error;
  Recorder again(dir_, nullptr);
  EXPECT_FALSE(again.Start(&error));
  EXPECT_NE(error.find(dir_), std::string::npos) << error;

  const std::string file = (root_ / "plain").string();
  std::ofstream(file) << "x";
  Recorder onFile(file, nullptr);
  EXPECT_FALSE(onFile.Start(&error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

  const std::string dangling = (root_ / "dangling").string();
  // The target is never created, so the link itself exists while following it fails; the message
  // must name both ends.
  fs::create_symlink(root_ / "nowhere", dangling);
  Recorder onLink(dangling, nullptr);
  EXPECT_FALSE(onLink.Start(&error));
  EXPECT_EQ(error, "Cannot record into " + dangling + ": a symbolic link to " +
                       (root_ / "nowhere").string() + ", which does not exist");

  EXPECT_TRUE(IsRecordingDir(dir_));
  EXPECT_FALSE(IsRecordingDir(file));
  // The recording lies one level further down, in rec; a folder that merely contains one does not
  // count.
  EXPECT_FALSE(IsRecordingDir(root_.string()));
  EXPECT_FALSE(IsRecordingDir((root_ / "missing").string()));
  // OpenRecording still returns a source for a folder without a recording; the caller learns of it
  // through isOpened().
  EXPECT_FALSE(OpenRecording(root_.string(), true)->isOpened());
}

}  // namespace
}  // namespace cvpos
