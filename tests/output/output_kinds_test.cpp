// Output specs, camera names, the JSON object and the sender worker, without a network.

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "output/measurement_json.h"
#include "output/output_config.h"
#include "output/output_worker.h"
#include "list_printer.h"
#include "readings.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using testing::ListPrinter;
using testing::MarkerAt;
using testing::MarkerOf;
using testing::Reading;
using testing::TrackingOf;

// Polls on the calling thread until cond holds or the limit has passed. The condition is tested at
// least once and may run many times, so one with side effects, such as offering a measurement,
// repeats them.
template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A spec is read in two stages: SplitOutputSpec cuts the text into keys, then OutputFromKeys
// checks them and builds the settings. Both report through the same error string, so a case does
// not say which stage refused it.
TEST(OutputSpec, CommandLineTextsGiveOutputsOrSayWhy) {
  struct Case {
    const char* text;
    bool ok;
    // A fragment the error must contain, which leaves the rest of the wording free to change.
    const char* errorPart;
  };
  // An axis map has to keep the frame right-handed. x,-y,-z flips two axes, so its determinant is
  // +1 and it passes; y,x,z swaps two for -1, and x,x,z repeats one for 0, so both are refused.
  const Case cases[] = {
      {"json=127.0.0.1:6000", true, ""},
      {"mqtt=broker.local:1883,prefix=site/hall,rate=measurement", true, ""},
      {"mavlink=127.0.0.1:14550,sysid=2,compid=191,ned=x,-y,-z", true, ""},
      // Out of range is the output's own fault at run time, not the command line's.
      {"osc=127.0.0.1:70000", true, ""},
      {"telnet=127.0.0.1:23", false, "no output kind"},
      {"json=127.0.0.1", false, "HOST:PORT"},
      {"json", false, "no destination"},
      {"json=127.0.0.1:port", false, "port"},
      {"json=127.0.0.1:6000,rate=fast", false, "telegram or measurement"},
      {"mqtt=h:1,prefix=a/+/b", false, "prefix"},
      {"mqtt=h:1,prefix=a//b", false, "prefix"},
      {"mavlink=h:1,sysid=0", false, "1 to 255"},
      {"mavlink=h:1,ned=x,x,z", false, "right-handed"},
      {"mavlink=h:1,ned=y,x,z", false, "right-handed"},
      {"json=h:1,colour=red", false, "unknown key colour"},
      // KIND=HOST:PORT names these once: a later key would change them unchecked.
      {"json=h:1,kind=telnet", false, "kind is given by KIND=HOST:PORT"},
      {"json=h:1,host=", false, "host is given by KIND=HOST:PORT"},
      {"json=h:1,port=2:3", false, "port is given by KIND=HOST:PORT"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto keys = SplitOutputSpec(c.text, &error);
    std::optional<OutputConfig> config;
    // Runs when the split succeeded; otherwise config stays empty and the error is the one from
    // the split.
    if (keys) config = OutputFromKeys(*keys, &error);
    EXPECT_EQ(bool(config), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << ": " << error;
    }
  }
  std::string error;
  // Commas separate keys and also stand inside the ned value. The splitter has to keep x,-y,-z
  // together and still find sysid after it.
  auto c = OutputFromKeys(*SplitOutputSpec("mavlink=10.0.0.2:14550,ned=x,-y,-z,sysid=3", &error),
                          &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->kind, OutputKind::Mavlink);
  EXPECT_EQ(c->host, "10.0.0.2");
  EXPECT_EQ(c->port, 14550);
  EXPECT_EQ(c->systemId, 3);
  EXPECT_EQ(AxisMapText(c->ned), "x,-y,-z");
  EXPECT_EQ(c->Label(), "mavlink 10.0.0.2:14550");
  // The settings file holds the same keys: the text made from them reads back alike.
  auto again =
      SplitOutputSpec(JoinOutputSpec(*SplitOutputSpec("mavlink=h:1,ned=x,-y,-z", &error)), &error);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["ned"], "x,-y,-z");
}

TEST(CameraName, NamesThatBreakTopicsOrAddressesAreRefused) {
  // The checks answer with an empty string for a good name and with a reason for a bad one.
  for (const char* good : {"cam1", "hall-north", "a.b_c", "X"}) {
    EXPECT_EQ(CheckCameraName(good), "") << good;
  }
  // The length passed with "a\0b" keeps the zero byte in the string. Built from the plain literal
  // it would end after "a", which is a good name. The last entry is one character over the limit;
  // the exact limit is accepted below.
  for (std::string bad :
       {std::string(""), std::string("a+b"), std::string("a#"), std::string("a/b"),
        std::string("a b"), std::string("a\0b", 3), std::string(kMaxCameraNameLength + 1, 'c')}) {
    EXPECT_NE(CheckCameraName(bad), "") << bad;
  }
  EXPECT_EQ(CheckCameraName(std::string(kMaxCameraNameLength, 'c')), "");
  EXPECT_EQ(CheckTopicPrefix("site/hall"), "");
  for (const char* bad : {"", "/a", "a/", "a/#", "a/+/b"})
    EXPECT_NE(CheckTopicPrefix(bad), "") << bad;
  // The default name has to pass the same check as a name that is typed in.
  EXPECT_EQ(CheckCameraName(DefaultCameraName()), "");
}

// Uses EXPECT because an ASSERT cannot return from a function with a result. On bad text the
// caller gets an empty object, so its own checks fail as well.
QJsonObject Parse(const std::string& text) {
  QJsonParseError err;
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
  return doc.object();
}

TEST(MeasurementJson, MarkerValuesTimesAndUnits) {
  MarkerReading r = MarkerAt({1.5, -20.25, 85, 178.5, -2, 10}, true);
  // The quality expected below follows from this error: 1 / (1 + 0.25) = 0.8.
  r.reprojectionError = 0.25;
  Measurement m = MarkerOf(r);
  m.frame = 42;
  // The same instant sets the capture time and is passed in as the present, so the latency is 12
  // ms however long the test takes.
  const auto now = std::chrono::steady_clock::now();
  m.captured = now - 12ms;
  // 2026-12-16 13:12:14.123456789 UTC.
  m.capturedWall = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(1797426734123456789LL)));
  QJsonObject o = Parse(MeasurementJson(m, "cam1", now));
  EXPECT_EQ(o["camera"].toString(), "cam1");
  EXPECT_EQ(o["frame"].toInt(), 42);
  EXPECT_EQ(o["mode"].toString(), "Marker");
  // The text form stops at microseconds and cuts off the remaining 789 ns; time_ns keeps them.
  EXPECT_EQ(o["time"].toString(), "2026-12-16T13:12:14.123456Z");
  // Nanoseconds since the epoch exceed a double's exact range: compare the text.
  EXPECT_NE(MeasurementJson(m, "cam1", now).find("\"time_ns\":1797426734123456789"),
            std::string::npos);
  EXPECT_NEAR(o["latency_ms"].toDouble(), 12.0, 0.01);
  EXPECT_NEAR(o["quality"].toDouble(), 0.8, 1e-12);
  QJsonObject mk = o["marker"].toObject();
  EXPECT_TRUE(mk["seen"].toBool());
  EXPECT_EQ(mk["unit"].toString(), "cm");
  EXPECT_EQ(mk["angle_unit"].toString(), "deg");
  EXPECT_DOUBLE_EQ(mk["y"].toDouble(), -20.25);
  EXPECT_DOUBLE_EQ(mk["roll"].toDouble(), 178.5);
  // Only the object of the current mode is written, so a reader can tell the modes apart by key.
  EXPECT_FALSE(o.contains("tracking"));
}

TEST(MeasurementJson, TrackingAveragesHealthyTrackersAndSkipsMosseDepth) {
  // CSRT and MOSSE are healthy: dx is (4 + 8) / 2 = 6 and dy is (2 + 6) / 2 = 4. MOSSE adds
  // nothing to depth, so dz is CSRT's 10 alone. The tracker in error is left out of the averages
  // but still listed in the array.
  Measurement m = TrackingOf({Reading("CSRT", 4, 2, 10), Reading("MOSSE", 8, 6, 99),
                              Reading("MEDIANFLOW", 100, 100, 100, false, /*error=*/true)});
  QJsonObject t =
      Parse(MeasurementJson(m, "c", std::chrono::steady_clock::now()))["tracking"].toObject();
  EXPECT_EQ(t["healthy"].toInt(), 2);
  EXPECT_DOUBLE_EQ(t["dx"].toDouble(), 6.0);
  EXPECT_DOUBLE_EQ(t["dy"].toDouble(), 4.0);
  EXPECT_DOUBLE_EQ(t["dz"].toDouble(), 10.0);
  EXPECT_EQ(t["trackers"].toArray().size(), 3);
  EXPECT_TRUE(t["trackers"].toArray()[2].toObject()["error"].toBool());
}

TEST(MeasurementJson, NonFiniteValuesBecomeNullAndTheObjectStaysShort) {
  // JSON has no way to write NaN or infinity, so such a value has to become null for the text to
  // parse.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Measurement marker = MarkerOf(MarkerAt({nan, inf, -inf, nan, 1, 2}, true));
  marker.marker->reprojectionError = nan;
  std::vector<TrackerReading> many;
  // Forty names of 40 characters are 1600 bytes by themselves, and -1e300 written out in plain
  // decimals would take 301 digits. The size limit has to hold against both.
  for (int i = 0; i < 40; ++i) many.push_back(Reading(std::string(40, 'K'), nan, -1e300, inf));
  for (const Measurement& m : {marker, TrackingOf(many)}) {
    const std::string text = MeasurementJson(m, std::string(kMaxCameraNameLength, 'c'),
                                             std::chrono::steady_clock::now());
    EXPECT_LE(text.size(), kMaxJsonBytes);
    // The names are made of K and c alone, so a hit can come from nothing but a badly written
    // number.
    for (const char* word : {"nan", "inf", "NaN", "Infinity"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
    Parse(text);
  }
  QJsonObject mk = Parse(MeasurementJson(marker, "c", {}))["marker"].toObject();
  EXPECT_TRUE(mk["x"].isNull());
  EXPECT_TRUE(mk["reprojection_error_px"].isNull());
  EXPECT_DOUBLE_EQ(mk["pitch"].toDouble(), 1.0);
}

// A channel whose sends take as long as the test says, and that fails while told to.
class ScriptedChannel : public OutputChannel {
 public:
  // The switches and counters are atomic because the test changes and reads them while the worker
  // is using the channel.
  std::atomic<int> sendMs{0};
  std::atomic<bool> refuseOpen{false};
  std::atomic<bool> failSends{false};
  std::atomic<long> sent{0};
  std::atomic<long> lastFrame{0};

  // An empty string means the channel is open; other text is the reason, which the worker shows as
  // its fault.
  std::string Open() override { return refuseOpen ? "no peer" : ""; }
  // The delay comes before failSends is read, so a switch made during a slow send still decides
  // that send. lastFrame is stored before sent goes up, so a test that sees the new count also
  // sees its frame.
  SendResult Send(const Measurement& m) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(sendMs.load()));
    if (failSends) return SendResult::Fail("peer gone");
    lastFrame = m.frame;
    ++sent;
    return SendResult::Ok();
  }
};

Measurement Frame(long n) {
  Measurement m;
  m.frame = n;
  return m;
}

TEST(OutputWorker, ASlowReceiverNeverHoldsTheCallerAndTheQueueStaysBounded) {
  ListPrinter printer;
  auto channel = std::make_unique<ScriptedChannel>();
  // The worker takes ownership of the channel, so the test keeps a raw pointer to steer it. The
  // pointer is good for as long as the worker lives.
  ScriptedChannel* ch = channel.get();
  ch->sendMs = 1000;
  OutputWorker w(std::move(channel), {"json test", true, 1000ms, 0ms}, printer);
  w.Offer(Frame(1));
  ASSERT_TRUE(WaitFor([&] { return w.Status().state == OutputState::Ok; }));
  // The first send takes a second; a caller held by it would need that long for the rest.
  const auto start = std::chrono::steady_clock::now();
  for (long i = 2; i <= 500; ++i) w.Offer(Frame(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ch->sendMs = 0;
  // All but the queue's worth and the one in flight are dropped; the newest gets through.
  ASSERT_TRUE(WaitFor([&] { return ch->lastFrame == 500; }));
  OutputStatus s = w.Status();
  EXPECT_GE(s.dropped, 500 - long(OutputWorker::kQueueCapacity) - 1);
  EXPECT_EQ(s.sent + s.dropped, 500);
  EXPECT_EQ(s.state, OutputState::Ok);
}

TEST(OutputWorker, PerMeasurementRateIsBoundedByTheMinimumInterval) {
  ListPrinter printer;
  auto channel = std::make_unique<ScriptedChannel>();
  ScriptedChannel* ch = channel.get();
  // In per-measurement mode the spacing comes from the last option, 50 ms, and not from the 1000
  // ms period.
  OutputWorker w(std::move(channel), {"json test", true, 1000ms, 50ms}, printer);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= 6; ++i) w.Offer(Frame(i));
  // The count reaches six only if none of the burst is dropped. A queue much smaller than the
  // burst would make this wait time out.
  ASSERT_TRUE(WaitFor([&] { return ch->sent == 6; }));
  // Six sends at least 50 ms apart span at least 250 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(OutputWorker, TelegramRateSendsTheLatestMeasurementOncePerPeriod) {
  ListPrinter printer;
  auto channel = std::make_unique<ScriptedChannel>();
  ScriptedChannel* ch = channel.get();
  // The false selects the telegram rate: the period drives the sends, and a newer measurement
  // replaces the one waiting.
  OutputWorker w(std::move(channel), {"json test", false, 100ms, 0ms}, printer);
  for (long i = 1; i <= 50; ++i) w.Offer(Frame(i));
  ASSERT_TRUE(WaitFor([&] { return ch->sent >= 1; }));
  EXPECT_EQ(ch->lastFrame, 50);
  const long before = ch->sent;
  // Nothing is offered during this sleep, so the count can grow only by sending frame 50 again.
  // 450 ms hold four or five periods of 100 ms; the bounds of 2 and 6 leave room for a busy
  // machine.
  std::this_thread::sleep_for(450ms);
  const long periods = ch->sent - before;
  EXPECT_GE(periods, 2);
  EXPECT_LE(periods, 6);
}

TEST(OutputWorker, AFaultIsPrintedOnceAndTheRecoveryOnce) {
  ListPrinter printer;
  auto channel = std::make_unique<ScriptedChannel>();
  ScriptedChannel* ch = channel.get();
  // Set before the worker exists, so that its first Open already fails. The fault appears before
  // anything has been offered.
  ch->refuseOpen = true;
  OutputWorker w(std::move(channel), {"osc 127.0.0.1:9", true, 1000ms, 0ms}, printer);
  ASSERT_TRUE(WaitFor([&] { return w.Status().state == OutputState::Fault; }));
  // Back-offs of 0.5 s and 1 s pass: the output keeps trying, but says it once.
  for (int i = 0; i < 30; ++i) {
    w.Offer(Frame(i + 1));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(w.Status().fault, "no peer");
  EXPECT_EQ(printer.Lines(), std::vector<std::string>{"Output osc 127.0.0.1:9: no peer"});
  // Measurements offered during a fault are counted as dropped.
  EXPECT_GT(w.Status().dropped, 0);
  ch->refuseOpen = false;
  ASSERT_TRUE(WaitFor([&] { return w.Status().state == OutputState::Ok; }));
  w.Offer(Frame(99));
  ASSERT_TRUE(WaitFor([&] { return ch->lastFrame == 99; }));
  EXPECT_EQ(printer.Lines().back(), "Output osc 127.0.0.1:9: sending again");
  // A send that fails later is one more fault line, and the output opens again by itself.
  ch->failSends = true;
  w.Offer(Frame(100));
  ASSERT_TRUE(WaitFor([&] { return w.Status().state == OutputState::Fault; }));
  ch->failSends = false;
  // A measurement offered while the output is still in fault can be dropped, so the frame is
  // offered again at each poll until one gets through.
  ASSERT_TRUE(WaitFor([&] {
    w.Offer(Frame(101));
    return ch->lastFrame == 101;
  }));
  // Two faults and two recoveries, one line each.
  EXPECT_EQ(printer.Lines().size(), 4u);
}

}  // namespace
}  // namespace cvpos
