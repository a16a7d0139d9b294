// Each output against a reader that is not ours: JSON checked by Python's jsonschema, OSC
// received by liblo's own server, MAVLink decoded by node-mavlink, MQTT through a real
// mosquitto broker read with mosquitto_sub.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lo/lo.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "output/output_channels.h"
#include "output/output_config.h"
#include "list_printer.h"
#include "readings.h"
#include "udp_receiver.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the broker
// starts with the test's own environment.
extern char** environ;

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using testing::ListPrinter;
using testing::MarkerAt;
using testing::MarkerOf;
using testing::Reading;
using testing::TrackingOf;
using testing::UdpReceiver;

// The condition is polled every 10 ms on the calling thread. The default limit is long because
// these tests wait for real processes and for connection attempts.
template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = 10000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Ran {
  // Stays -1 when the command could not be started or was ended by a signal, so it cannot be taken
  // for an exit code.
  int status = -1;
  std::string out;
};

// Runs the command through the shell and collects its output. Error output is merged in, so a
// failed check can print what the tool complained about; callers that parse the text must expect
// such lines.
Ran Command(const std::string& cmd) {
  Ran r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Waits for the command to end. The pipe has been read to its end by now, so the command cannot
  // be stuck on a full one.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A folder under /tmp for the test's files, removed with everything in it at the end.
struct TempFolder {
  TempFolder() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cvpos-outputs-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path = d ? d : "";
  }
  ~TempFolder() {
    // The path is empty if the folder could not be made; then there is nothing to remove.
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// Binds to port 0, which lets the kernel pick a free port, and reads the choice back with
// getsockname. The socket is closed again so that a broker can listen there; until it does,
// nothing reserves the port.
int FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

OutputConfig Config(const std::string& spec) {
  std::string error;
  auto keys = SplitOutputSpec(spec, &error);
  EXPECT_TRUE(keys) << error;
  auto c = OutputFromKeys(*keys, &error);
  EXPECT_TRUE(c) << error;
  return *c;
}

// Joins a spec, its channel and a worker as the program's outputs are built. The period matters
// only for specs without rate=measurement; the others are spaced by the fixed 10 ms. The tests
// declare the printer before the worker, so it is destroyed after it.
std::unique_ptr<OutputWorker> Worker(const std::string& spec, const std::string& camera,
                                     const Printer& printer,
                                     std::chrono::milliseconds period = 100ms) {
  OutputConfig c = Config(spec);
  OutputWorker::Options o{c.Label(), c.perMeasurement, period, 10ms};
  return std::make_unique<OutputWorker>(MakeOutputChannel(c, camera), o, printer);
}

// A marker measurement of frame n captured now, with the camera at (x, y, z) cm.
Measurement MarkerFrame(long n, std::array<double, 6> pose, bool seen = true) {
  MarkerReading r = MarkerAt(pose, seen);
  // Gives the quality 1 / (1 + 0.5), about 0.667, that the OSC test expects.
  r.reprojectionError = 0.5;
  Measurement m = MarkerOf(r);
  m.frame = n;
  // Two clocks are needed: the steady one measures latency without jumps, the wall clock gives the
  // time stamps that receivers see.
  m.captured = std::chrono::steady_clock::now();
  m.capturedWall = std::chrono::system_clock::now();
  return m;
}

TEST(JsonOutput, EveryDatagramMatchesTheSchema) {
  UdpReceiver rx;
  ListPrinter printer;
  auto w =
      Worker("json=127.0.0.1:" + std::to_string(rx.port) + ",rate=measurement", "cam1", printer);
  const double nan = std::nan("");
  Measurement noPicture = MarkerFrame(7, {1, 2, 3, 4, 5, 6}, false);
  noPicture.noPicture = true;
  Measurement tracking = TrackingOf({Reading("CSRT", 1.5, -2, 3), Reading("MOSSE", 1, 1, 1, true),
                                     Reading("MEDIANFLOW", nan, 0, 0, false, true)});
  tracking.frame = 9;
  // Covers a default measurement, a plain pose, a pose with a NaN, a frame without a picture and a
  // tracking result with a failed tracker.
  const std::vector<Measurement> sent = {Measurement{}, MarkerFrame(5, {1.5, -20, 85, 178, -2, 10}),
                                         MarkerFrame(6, {nan, 1, 2, 3, 4, 5}), noPicture, tracking};
  // With rate=measurement each of the five becomes its own datagram, so the loop below can ask for
  // exactly that many.
  for (const Measurement& m : sent) w->Offer(m);
  TempFolder folder;
  const std::string& dir = folder.path;
  std::string files;
  for (size_t i = 0; i < sent.size(); ++i) {
    auto d = rx.Next();
    ASSERT_TRUE(d) << "datagram " << i;
    const std::string path = dir + "/d" + std::to_string(i) + ".json";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // checker opens it.
    std::ofstream(path, std::ios::binary) << d->bytes;
    files += " " + path;
  }
  const std::string check = std::string("/usr/bin/python3 ") + CVPOS_SOURCE_DIR +
                            "/tests/output/check_json.py " + CVPOS_SOURCE_DIR +
                            "/docs/measurement.schema.json";
  Ran r = Command(check + files);
  EXPECT_EQ(r.status, 0) << r.out;
  // A checker that looked at nothing could also exit with 0; the count shows that it read the five
  // files.
  EXPECT_NE(r.out.find("5 datagrams checked"), std::string::npos) << r.out;
  // The checker itself refuses what the schema forbids.
  std::ofstream(dir + "/bad.json")
      << R"({"camera":"a b","frame":1,"time":null,"time_ns":null,)"
      << R"("latency_ms":NaN,"mode":"Idle","picture":true,"quality":0})";
  EXPECT_EQ(Command(check + " " + dir + "/bad.json").status, 1);
}

struct OscMessage {
  std::string path, types;
  // Holds the f, i and h arguments in order. Strings are not stored, so this can be shorter than
  // types.
  std::vector<double> numbers;
};

// liblo calls this for each message, with user being the vector given at registration. Returning 0
// tells liblo that the message is handled.
int CollectOsc(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
               void* user) {
  OscMessage m{path, types, {}};
  // liblo's arguments sit at OSC's 4-byte alignment, not lo_arg's: read them byte-wise.
  auto read = [&](int i, auto value) {
    // The type of the value passed in decides how many bytes are copied: 4 for float and int32_t,
    // 8 for int64_t.
    std::memcpy(&value, argv[i], sizeof value);
    m.numbers.push_back(static_cast<double>(value));
  };
  for (int i = 0; i < argc; ++i) {
    switch (types[i]) {
      case 'f':
        read(i, float{});
        break;
      case 'i':
        read(i, int32_t{});
        break;
      case 'h':
        read(i, int64_t{});
        break;
      default:
        break;
    }
  }
  static_cast<std::vector<OscMessage>*>(user)->push_back(m);
  return 0;
}

TEST(OscOutput, LiblosOwnServerReceivesTheDocumentedAddresses) {
  std::vector<OscMessage> got;
  // Without a port liblo picks a free one, which is asked for below when the spec is built.
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  ASSERT_TRUE(server);
  // Null for the path and the types matches any message, so an unexpected address would be
  // collected too and break the count of six.
  lo_server_add_method(server, nullptr, nullptr, CollectOsc, &got);
  ListPrinter printer;
  auto w =
      Worker("osc=127.0.0.1:" + std::to_string(lo_server_get_port(server)) + ",rate=measurement",
             "hall", printer);
  Measurement m = MarkerFrame(12, {1.5, -20.25, 85, 178.5, -2, 10});
  w->Offer(m);
  // Each call waits up to 50 ms, so the loop gives up after about five seconds. The callback runs
  // inside this call on the test's own thread, so got needs no lock.
  for (int i = 0; i < 100 && got.size() < 6; ++i) lo_server_recv_noblock(server, 50);
  lo_server_free(server);
  std::map<std::string, OscMessage> byPath;
  // Sorting by address makes the checks independent of the order in which the messages arrive.
  for (const OscMessage& g : got) byPath[g.path] = g;
  ASSERT_EQ(byPath.size(), 6u);
  EXPECT_EQ(byPath["/cvpos/hall/marker/xyz"].types, "fff");
  EXPECT_EQ(byPath["/cvpos/hall/marker/xyz"].numbers, (std::vector<double>{1.5, -20.25, 85}));
  EXPECT_EQ(byPath["/cvpos/hall/marker/rpy"].numbers, (std::vector<double>{178.5, -2, 10}));
  EXPECT_EQ(byPath["/cvpos/hall/marker/seen"].numbers, std::vector<double>{1});
  EXPECT_EQ(byPath["/cvpos/hall/mode"].types, "s");
  ASSERT_EQ(byPath["/cvpos/hall/frame"].types, "hhf");
  EXPECT_EQ(byPath["/cvpos/hall/frame"].numbers[0], 12);
  // Nanoseconds since 1970 are beyond a double's exact range, where neighbouring values are 256
  // apart; the tolerance of a millisecond is far wider than that.
  EXPECT_NEAR(byPath["/cvpos/hall/frame"].numbers[1] / 1e9,
              std::chrono::duration<double>(m.capturedWall.time_since_epoch()).count(), 1e-3);
  EXPECT_GE(byPath["/cvpos/hall/frame"].numbers[2], 0.0);
  EXPECT_NEAR(byPath["/cvpos/hall/quality"].numbers[0], 1 / 1.5, 1e-6);
}

// Writes one datagram per line as hex digits, runs the node script on the file and parses its
// output line by line, one JSON object to a line.
std::vector<QJsonObject> DecodeMavlink(const std::vector<std::string>& datagrams) {
  TempFolder folder;
  const std::string& dir = folder.path;
  std::ofstream hex(dir + "/frames.hex");
  for (const std::string& d : datagrams) {
    // The bytes must be unsigned. A signed 0xFD would widen to fffffffd, and the three-byte buffer
    // would keep just its first two digits.
    for (unsigned char c : d) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex << b;
    }
    hex << "\n";
  }
  // Flushes the digits to disk before node reads the file.
  hex.close();
  const std::string script = std::string(CVPOS_SOURCE_DIR) + "/tests/output/mavlink/decode.js";
  Ran r = Command("/usr/bin/node " + script + " " + dir + "/frames.hex");
  EXPECT_EQ(r.status, 0) << r.out << "\n(node-mavlink is installed by `npm ci` in "
                         << CVPOS_SOURCE_DIR << "/tests/output/mavlink; ./test.sh does it)";
  std::vector<QJsonObject> out;
  size_t from = 0;
  while (from < r.out.size()) {
    size_t nl = r.out.find('\n', from);
    // The last line may lack a line break; it then runs to the end of the text.
    if (nl == std::string::npos) nl = r.out.size();
    QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.out.substr(from, nl - from)));
    // Lines that are not JSON objects are passed over, since Command mixes error output into the
    // same text.
    if (doc.isObject()) out.push_back(doc.object());
    from = nl + 1;
  }
  return out;
}

TEST(MavlinkOutput, NodeMavlinkDecodesHeartbeatPositionAndLandingTarget) {
  UdpReceiver rx;
  ListPrinter printer;
  auto w = Worker(
      "mavlink=127.0.0.1:" + std::to_string(rx.port) + ",rate=measurement,sysid=7,compid=197",
      "cam1", printer);
  // Camera 1.5 m above the marker, 0.1 m east and 0.2 m north of it, level, the top of the
  // picture to the north; then the same place turned 30 degrees to the east.
  Measurement level = MarkerFrame(1, {10, 20, 150, 0, 0, 0});
  Measurement turned = MarkerFrame(2, {10, 20, 150, 0, 0, 30});
  // Should this ever produce position messages, the counts of two estimates and two landing
  // targets below would no longer match.
  w->Offer(TrackingOf({Reading("CSRT", 1, 2, 3)}));  // nothing to send in tracking mode
  w->Offer(level);
  w->Offer(turned);
  std::vector<std::string> datagrams;
  bool heartbeat = false;
  const auto until = std::chrono::steady_clock::now() + 3s;
  // Two measurements give two messages each, and a heartbeat makes five. More heartbeats may
  // arrive in between, so the loop runs until both conditions are met or three seconds are over.
  while ((datagrams.size() < 5 || !heartbeat) && std::chrono::steady_clock::now() < until) {
    if (auto d = rx.Next(200)) {
      datagrams.push_back(d->bytes);
      // In a MAVLink 2 frame the message id starts at byte 7, low byte first, and HEARTBEAT has id
      // 0. The length test makes sure that the ten-byte header is there.
      heartbeat = heartbeat || (d->bytes.size() > 9 && d->bytes[7] == 0);
    }
  }
  std::vector<QJsonObject> msgs = DecodeMavlink(datagrams);
  ASSERT_FALSE(msgs.empty());
  // The decoder's last object holds its totals instead of a message. It has no msgid, which is why
  // the loop below skips it.
  QJsonObject counts = msgs.back();
  EXPECT_EQ(counts["invalid"].toInt(), 0);
  // One valid message for each datagram: messages are neither split nor packed together.
  EXPECT_EQ(counts["valid"].toInt(), static_cast<int>(datagrams.size()));
  std::vector<QJsonObject> vpe, lt;
  int heartbeats = 0;
  for (const QJsonObject& m : msgs) {
    if (!m.contains("msgid")) continue;
    EXPECT_EQ(m["magic"].toInt(), 0xFD);
    EXPECT_EQ(m["sysid"].toInt(), 7);
    EXPECT_EQ(m["compid"].toInt(), 197);
    const QJsonObject f = m["fields"].toObject();
    if (m["name"] == "HEARTBEAT") {
      ++heartbeats;
      EXPECT_EQ(f["type"].toInt(), 18);
      EXPECT_EQ(f["autopilot"].toInt(), 8);
      EXPECT_EQ(f["mavlink_version"].toInt(), 3);
    }
    if (m["name"] == "VISION_POSITION_ESTIMATE") vpe.push_back(f);
    if (m["name"] == "LANDING_TARGET") lt.push_back(f);
  }
  EXPECT_GE(heartbeats, 1);
  ASSERT_EQ(vpe.size(), 2u);
  ASSERT_EQ(lt.size(), 2u);
  // The decoder gives 64-bit times as text, so the expected value is turned into text as well, cut
  // to whole microseconds.
  const auto usec = [](const Measurement& m) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(m.capturedWall.time_since_epoch())
            .count());
  };
  EXPECT_EQ(vpe[0]["usec"].toString().toStdString(), usec(level));
  EXPECT_EQ(lt[1]["time_usec"].toString().toStdString(), usec(turned));
  // North-east-down metres from the marker's frame (y north, x east, z up).
  EXPECT_NEAR(vpe[0]["x"].toDouble(), 0.2, 1e-6);
  // The position in cm is (10 east, 20 north, 150 up). North comes first and down is positive, so
  // it turns into x 0.2, y 0.1 and z -1.5 in metres.
  EXPECT_NEAR(vpe[0]["y"].toDouble(), 0.1, 1e-6);
  EXPECT_NEAR(vpe[0]["z"].toDouble(), -1.5, 1e-6);
  for (const char* a : {"roll", "pitch", "yaw"}) EXPECT_NEAR(vpe[0][a].toDouble(), 0.0, 1e-6) << a;
  // Degrees become radians, 30 giving about 0.524, and a turn to the east stays positive.
  EXPECT_NEAR(vpe[1]["yaw"].toDouble(), 30 * M_PI / 180, 1e-6);
  EXPECT_NEAR(vpe[1]["roll"].toDouble(), 0.0, 1e-6);
  // The marker lies 0.1 m west and 0.2 m south of the camera: left of and below the centre.
  EXPECT_NEAR(lt[0]["angle_x"].toDouble(), std::atan2(-0.1, 1.5), 1e-6);
  // The vertical angle grows downwards in the picture. The marker lies south and north is at the
  // top, so the angle is positive, about 0.133 rad.
  EXPECT_NEAR(lt[0]["angle_y"].toDouble(), std::atan2(0.2, 1.5), 1e-6);
  // The straight line to the marker and not the height: the square root of 2.3 is about 1.517 m,
  // against 1.5 m of height.
  EXPECT_NEAR(lt[0]["distance"].toDouble(), std::sqrt(0.01 + 0.04 + 2.25), 1e-6);
  EXPECT_EQ(lt[0]["frame"].toInt(), 12);
}

// A mosquitto broker on 127.0.0.1 at a port of the test's choosing; Start and Stop at will.
class Broker {
 public:
  // folder_ is declared before dir_, so its path is ready when dir_ copies it. With persistence
  // off, retained messages are gone after a restart, and a status read later must have been
  // published again.
  explicit Broker(int port) : port_(port), dir_(folder_.path) {
    std::ofstream(dir_ + "/mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                            << "allow_anonymous true\npersistence false\n";
  }
  // Stops the process before the members are destroyed, so the folder with its configuration is
  // removed after the broker has ended.
  ~Broker() { Stop(); }
  void Start() {
    const std::string conf = dir_ + "/mosquitto.conf";
    const char* argv[] = {"/usr/sbin/mosquitto", "-c", conf.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The broker's own output goes to /dev/null so that it does not mix with the test's.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // A started process is not yet listening. Waiting for a connection to succeed keeps later
    // steps from running ahead of the broker.
    ASSERT_TRUE(WaitFor([&] { return Accepts(); }, 5000ms)) << "mosquitto did not start";
  }
  void Stop() {
    // Makes a second Stop, or one without a Start, do nothing; the destructor relies on this after
    // a test has stopped the broker itself.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Forgets the process once it has been waited for, since its number may be given to another
    // process.
    pid_ = -1;
  }
  // The next message on topic as mosquitto_sub prints it ("%r %p": retained flag, payload).
  std::string Next(const std::string& topic, int seconds = 10) const {
    // -C 1 ends the client after one message and -W after the given seconds, so a missing message
    // cannot block the test. The exit code is not looked at; callers judge by the text.
    Ran r = Command("/usr/bin/mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" +
                    topic + "' -C 1 -W " + std::to_string(seconds) + " -F '%r %p'");
    return r.out;
  }

 private:
  // Connects once and hangs up at once. The connection is refused for as long as nothing listens
  // on the port.
  bool Accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  TempFolder folder_;
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

// Offers a measurement every 50 ms until stopped, and notes the longest Offer.
class Feeder {
 public:
  explicit Feeder(OutputWorker& w)
      : thread_([this, &w] {
          for (long n = 1; !stop_; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            w.Offer(MarkerFrame(n, {1, 2, 3, 4, 5, 6}));
            // The count is taken as nanoseconds by longest(), so this relies on the steady clock
            // ticking in nanoseconds.
            const long took = (std::chrono::steady_clock::now() - t0).count();
            // A plain compare and store is enough, because this thread is the only writer.
            if (took > longestNs) longestNs = took;
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  // Ends the thread before the reference to the worker can dangle. A Feeder therefore has to be
  // destroyed before its worker, which the tests ensure by an inner scope or by declaring it
  // later.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }
  std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(longestNs.load()); }
  std::atomic<long> longestNs{0};

 private:
  std::atomic<bool> stop_{false};
  // Has to stay declared after stop_ and longestNs. The thread starts running during construction
  // and uses both at once.
  std::thread thread_;
};

TEST(MqttOutput, MeasurementsAndRetainedStatusThroughMosquitto) {
  const int port = FreeTcpPort();
  Broker broker(port);
  broker.Start();
  ListPrinter printer;
  auto w = Worker("mqtt=127.0.0.1:" + std::to_string(port) + ",prefix=site/hall", "cam1", printer);
  {
    Feeder feed(*w);
    const std::string m = broker.Next("site/hall/cam1/measurement");
    ASSERT_EQ(m.rfind("0 {", 0), 0u) << m;  // not retained
    // Drops the retained flag and the space after it, leaving the JSON.
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m.substr(2))).object();
    EXPECT_EQ(o["camera"].toString(), "cam1");
    EXPECT_EQ(o["mode"].toString(), "Marker");
    EXPECT_DOUBLE_EQ(o["marker"].toObject()["z"].toDouble(), 3.0);
    // This subscriber connects after the status was published. It still gets it, with flag 1,
    // because the broker kept it.
    const std::string s = broker.Next("site/hall/cam1/status");
    EXPECT_EQ(s.rfind("1 {", 0), 0u) << s;  // retained
    EXPECT_NE(s.find("\"state\":\"online\""), std::string::npos) << s;
  }
  w.reset();
  // Destroying the worker leaves offline as the retained status, so a later subscriber learns that
  // the camera is gone. The line break is added by mosquitto_sub.
  EXPECT_EQ(broker.Next("site/hall/cam1/status"), "1 offline\n");
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(printer.Lines().empty()) << printer.Lines().front();
}

TEST(MqttOutput, BrokerDownAtStartGoneMidRunAndBackIsReportedOnceEachAndRecovers) {
  const int port = FreeTcpPort();
  Broker broker(port);
  ListPrinter printer;
  auto w = Worker("mqtt=127.0.0.1:" + std::to_string(port), "cam2", printer);
  // Measurements are offered from the start, before a broker exists, so the longest Offer also
  // covers the failed connections and the outage.
  Feeder feed(*w);
  ASSERT_TRUE(WaitFor([&] { return w->Status().state == OutputState::Fault; }));
  EXPECT_NE(w->Status().fault.find("no broker at 127.0.0.1:"), std::string::npos)
      << w->Status().fault;
  broker.Start();
  ASSERT_TRUE(WaitFor([&] { return w->Status().state == OutputState::Ok; }));
  // The spec names no prefix, so the topic starts with the default, cvpos.
  EXPECT_EQ(broker.Next("cvpos/cam2/measurement").rfind("0 {", 0), 0u);
  broker.Stop();
  ASSERT_TRUE(WaitFor([&] { return w->Status().state == OutputState::Fault; }));
  // Several back-offs pass while it is gone: one line for the fault all the same.
  std::this_thread::sleep_for(2s);
  broker.Start();
  ASSERT_TRUE(WaitFor([&] { return w->Status().state == OutputState::Ok; }));
  EXPECT_EQ(broker.Next("cvpos/cam2/measurement").rfind("0 {", 0), 0u);
  // One line for the recovery after the late start and one after the outage.
  EXPECT_EQ(printer.Count("Output mqtt 127.0.0.1:" + std::to_string(port) + ": sending again"), 2);
  // Two faults and two recoveries make four lines; the bound leaves room for one more.
  EXPECT_LE(printer.Lines().size(), 5u) << printer.Lines().back();
  EXPECT_LT(feed.longest(), 200ms);  // far below a broker's seconds of silence
}

TEST(MqttOutput, ABrokerThatAcceptsAndNeverAnswersIsAFaultNotAHang) {
  // A listening socket nobody accepts on: the kernel completes the connection, nothing answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(fd, 8);
  ListPrinter printer;
  auto w = Worker("mqtt=127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "cam3", printer);
  {
    Feeder feed(*w);
    ASSERT_TRUE(WaitFor([&] { return w->Status().state == OutputState::Fault; }));
    EXPECT_NE(w->Status().fault.find("does not answer"), std::string::npos) << w->Status().fault;
    EXPECT_LT(feed.longest(), 200ms);  // far below a broker's seconds of silence
  }
  // The worker is destroyed while the socket is still open, so its shutdown too must cope with a
  // peer that does not answer.
  w.reset();
  ::close(fd);
}

// A broker that acknowledges the connection and then never reads or answers again: a fault
// of its own within seconds, and the caller is never held meanwhile.
TEST(MqttOutput, ABrokerThatFallsSilentIsAFaultAndNeverHoldsTheCaller) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A small receive buffer fills quickly once nobody reads, and the sender's data then backs up.
  // It is set before listen so that the accepted socket inherits it.
  int small = 2048;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(fd, 8);
  // Hands the accepted socket to the test, which closes it at the end; -1 means that no client has
  // connected yet.
  std::atomic<int> peer{-1};
  std::thread broker([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char connect[256];
    ::recv(c, connect, sizeof connect, 0);
    const char connack[] = {0x20, 0x02, 0x00, 0x00};
    ::send(c, connack, sizeof connack, MSG_NOSIGNAL);
    // The socket stays open on purpose of the test: closing it would show the client a lost
    // connection instead of silence.
    peer = c;  // and never read again
  });
  ListPrinter printer;
  auto w = Worker("mqtt=127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ",rate=measurement",
                  "cam4", printer);
  {
    std::atomic<bool> stop{false};
    std::atomic<long> longestNs{0};
    std::thread feed([&] {
      // Three trackers make a longer payload, which fills the buffers in fewer sends.
      std::vector<TrackerReading> many(3, Reading("MEDIANFLOW", 1.25, 2.5, 3.75));
      for (long n = 1; !stop; ++n) {
        Measurement m = TrackingOf(many);
        m.frame = n;
        const auto t0 = std::chrono::steady_clock::now();
        w->Offer(m);
        longestNs = std::max<long>(longestNs, (std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(10ms);
      }
    });
    // The result is kept and checked after the join. An ASSERT here would leave the scope with the
    // feed thread still joinable, and its destructor would end the whole program.
    const bool fault = WaitFor([&] { return w->Status().state == OutputState::Fault; }, 30000ms);
    stop = true;
    feed.join();
    ASSERT_TRUE(fault);
    // Whichever comes first: its silence to our keep-alive pings, or a send that never leaves.
    const std::string why = w->Status().fault;
    EXPECT_TRUE(why == "the broker stopped answering" || why == "the broker does not read") << why;
    EXPECT_LT(std::chrono::nanoseconds(longestNs.load()), 200ms);
  }
  w.reset();
  // The broker thread ends after its reply, so this returns once a client has connected. The join
  // also comes before peer is read for closing.
  broker.join();
  if (peer >= 0) ::close(peer);
  ::close(fd);
}

TEST(UdpOutputs, HostsThatDoNotResolveAndPortsOutOfRangeAreFaultsOfTheirOwn) {
  ListPrinter printer;
  UdpReceiver rx;
  // The ending .invalid is reserved and does not resolve, so the fault does not depend on the
  // network the test runs in.
  auto bad1 = Worker("json=no-such-host.invalid:6000,rate=measurement", "c", printer);
  // The spec parser lets this port through; the range is checked when the output opens, and so it
  // ends up as a fault of this worker.
  auto bad2 = Worker("osc=127.0.0.1:70000,rate=measurement", "c", printer);
  auto good =
      Worker("json=127.0.0.1:" + std::to_string(rx.port) + ",rate=measurement", "c", printer);
  for (auto* w : {bad1.get(), bad2.get(), good.get()}) w->Offer(MarkerFrame(1, {1, 2, 3, 4, 5, 6}));
  // The good output delivers although the two others, offered the same measurement first, cannot.
  EXPECT_TRUE(rx.Next());
  ASSERT_TRUE(WaitFor([&] {
    return bad1->Status().state == OutputState::Fault && bad2->Status().state == OutputState::Fault;
  }));
  EXPECT_EQ(bad1->Status().fault, "host \"no-such-host.invalid\" does not resolve");
  EXPECT_EQ(bad2->Status().fault, "port 70000 is out of range (1 to 65535)");
  EXPECT_EQ(good->Status().state, OutputState::Ok);
}

}  // namespace
}  // namespace cvpos
