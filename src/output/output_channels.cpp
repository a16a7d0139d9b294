/*
 * Sends measurements out over UDP (JSON, OSC, MAVLink) or to an MQTT broker, behind one channel
 * interface. OutputSet gives each configured output a worker that owns its channel; a measurement
 * offered to the set goes to each worker, and the channel's Send encodes and transmits it. A
 * channel must be opened successfully before Send or Tick. Open returns an empty string on success
 * and otherwise the reason, while Send and Tick report sent, dropped, skipped or failed. Tick
 * carries work that does not depend on measurements: MAVLink heartbeats, and MQTT network traffic
 * and status.
 */
#include "output/output_channels.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include <mosquitto.h>

#include "output/mavlink.h"
#include "output/measurement_json.h"
#include "output/osc_encoder.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

using Clock = std::chrono::steady_clock;

std::string PortProblem(int port) {
  if (port < 1 || port > 65535) {
    return "port " + std::to_string(port) + " is out of range (1 to 65535)";
  }
  return "";
}

// A non-blocking IPv4 UDP socket to one destination. A full send buffer drops the datagram
// instead of waiting.
class DatagramLink {
 public:
  ~DatagramLink() { Close(); }

  // Can be called again after a failure, since it closes the old socket first. The range check has
  // to precede the cast to 16 bits, where 65536 would turn into 0. Name lookup can block the
  // calling thread.
  std::string Open(const std::string& host, int port) {
    Close();
    std::string bad = PortProblem(port);
    if (!bad.empty()) return bad;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      return "host \"" + host + "\" does not resolve";
    }
    // The AF_INET hint makes the result a sockaddr_in, so copying sizeof to_ bytes fits. The
    // lookup was given no service, hence the port is filled in afterwards, in network byte order.
    std::memcpy(&to_, found->ai_addr, sizeof to_);
    ::freeaddrinfo(found);
    to_.sin_port = htons(static_cast<uint16_t>(port));
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::string("cannot make a UDP socket: ") + std::strerror(errno);
    return "";
  }

  SendResult Send(const std::string& bytes) {
    if (fd_ < 0) return SendResult::Fail("no socket");
    ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    if (n == static_cast<ssize_t>(bytes.size())) return SendResult::Ok();
    // These errors mean the system has no room just now. They count as a drop rather than a
    // failure, because the socket itself is still usable.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      return SendResult::Drop();
    }
    return SendResult::Fail(std::string("cannot send: ") + std::strerror(errno));
  }

  // Resetting fd_ makes a second call harmless and lets Send recognise a closed link.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

class JsonChannel : public OutputChannel {
 public:
  JsonChannel(OutputConfig c, std::string camera) : c_(std::move(c)), camera_(std::move(camera)) {}
  std::string Open() override { return link_.Open(c_.host, c_.port); }
  SendResult Send(const Measurement& m) override {
    return link_.Send(MeasurementJson(m, camera_, Clock::now()));
  }
  void Close() override { link_.Close(); }

 private:
  OutputConfig c_;
  std::string camera_;
  DatagramLink link_;
};

class OscChannel : public OutputChannel {
 public:
  OscChannel(OutputConfig c, std::string camera) : c_(std::move(c)), camera_(std::move(camera)) {}
  std::string Open() override { return link_.Open(c_.host, c_.port); }
  SendResult Send(const Measurement& m) override {
    std::string bytes = OscBundle(m, c_.prefix, camera_, Clock::now());
    // OscBundle signals failure with an empty string, which must not go out as an empty datagram.
    if (bytes.empty()) return SendResult::Fail("cannot build the OSC bundle");
    return link_.Send(bytes);
  }
  void Close() override { link_.Close(); }

 private:
  OutputConfig c_;
  std::string camera_;
  DatagramLink link_;
};

// Sends two datagrams for a usable marker measurement and a heartbeat once a second. The three
// message types share one sequence counter.
class MavlinkChannel : public OutputChannel {
 public:
  static constexpr std::chrono::seconds kHeartbeatPeriod{1};

  explicit MavlinkChannel(OutputConfig c) : c_(std::move(c)) {
    // OutputFromKeys admits ids from 1 to 255 only, so values parsed there survive the narrowing
    // to 8 bits.
    ids_.system = static_cast<uint8_t>(c_.systemId);
    ids_.component = static_cast<uint8_t>(c_.componentId);
  }
  std::string Open() override {
    // Due at once, so the first Tick after opening sends a heartbeat without waiting a period.
    nextHeartbeat_ = Clock::now();
    return link_.Open(c_.host, c_.port);
  }
  SendResult Send(const Measurement& m) override {
    auto values = mavlink::MarkerForMavlink(m, c_);
    if (!values) return SendResult::Skip();
    // The number is used up even if the datagram is dropped, so the next frame leaves a gap in the
    // sequence. It wraps from 255 to 0. If this message is not sent, the landing target is
    // withheld too.
    SendResult r = link_.Send(mavlink::VisionPositionEstimate(values->vision, seq_++, ids_));
    if (r.outcome != SendResult::Sent) return r;
    return link_.Send(mavlink::LandingTarget(values->landing, seq_++, ids_));
  }
  SendResult Tick(Clock::time_point now) override {
    if (now < nextHeartbeat_) return SendResult::Ok();
    // Adding to the due time keeps the beat from drifting: due at 10.0 s and ticked at 10.3 s, the
    // next is at 11.0 s. After a long pause the schedule restarts instead of catching up in a
    // burst: ticked at 12.5 s, 11.0 is already past, so the next is at 13.5 s.
    nextHeartbeat_ += kHeartbeatPeriod;
    if (nextHeartbeat_ < now) nextHeartbeat_ = now + kHeartbeatPeriod;
    SendResult r = link_.Send(mavlink::Heartbeat(seq_++, ids_));
    // A dropped heartbeat is not reported or repeated; the next period brings another.
    return r.outcome == SendResult::Failed ? r : SendResult::Ok();
  }
  void Close() override { link_.Close(); }

 private:
  OutputConfig c_;
  mavlink::Ids ids_;
  uint8_t seq_ = 0;
  Clock::time_point nextHeartbeat_{};
  DatagramLink link_;
};

std::string LostBroker(int rc) {
  if (rc == MOSQ_ERR_KEEPALIVE) return "the broker stopped answering";
  if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN) return "lost the broker";
  return std::string("lost the broker: ") + mosquitto_strerror(rc);
}

// Several MQTT outputs may open from different worker threads, and the library's global setup is
// not thread-safe, so call_once serialises it.
void InitMosquitto() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Publishes to a broker with libmosquitto, driven from the worker's thread (no thread of its
// own). At most one packet waits in the library at any time: while the broker does not take
// it, further measurements are dropped, so a broker that stops reading costs no memory.
class MqttChannel : public OutputChannel {
 public:
  static constexpr int kKeepAliveSeconds = 5;
  // A broker that accepted the connection has this long to acknowledge it.
  static constexpr std::chrono::seconds kConnackWait{3};
  // A packet that waits this long for the broker means the broker stopped reading.
  static constexpr std::chrono::seconds kStalledAfter{5};
  static constexpr std::chrono::seconds kStatusPeriod{5};

  // The topics are built from the members, because the parameters have been moved from by then.
  // This requires c_ and camera_ to be declared before the topics.
  MqttChannel(OutputConfig c, std::string camera)
      : c_(std::move(c)),
        camera_(std::move(camera)),
        measurementTopic_(MqttMeasurementTopic(c_.prefix, camera_)),
        statusTopic_(MqttStatusTopic(c_.prefix, camera_)) {}
  ~MqttChannel() override {
    if (mosq_ && connected_) {
      // A clean goodbye: the broker does not publish the last will for it, so say it here.
      mosquitto_publish(mosq_, nullptr, statusTopic_.c_str(), 7, kMqttOffline, 1, true);
      // Both loops are bounded, 10 and 5 rounds of up to 20 ms, so an unresponsive broker delays
      // shutdown by about 0.3 s at most. The message has to be flushed before the disconnect.
      for (int i = 0; i < 10 && mosquitto_want_write(mosq_); ++i) mosquitto_loop(mosq_, 20, 1);
      mosquitto_disconnect(mosq_);
      for (int i = 0; i < 5 && mosquitto_want_write(mosq_); ++i) mosquitto_loop(mosq_, 20, 1);
    }
    Close();
  }

  std::string Open() override {
    Close();
    std::string bad = PortProblem(c_.port);
    if (!bad.empty()) return bad;
    InitMosquitto();
    const std::string id = "cvpos-" + camera_ + "-" + std::to_string(::getpid());
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) return "cannot make an MQTT client";
    // The will must be set before connecting, as it travels in the connect packet. 7 is the length
    // of kMqttOffline and has to change with it, here and in the destructor.
    mosquitto_will_set(mosq_, statusTopic_.c_str(), 7, kMqttOffline, 1, true);
    // The callback runs inside mosquitto_loop, on the thread that calls it, so connack_ needs no
    // lock.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      static_cast<MqttChannel*>(self)->connack_ = rc;
    });
    connack_ = -1;
    // Without waiting for the connection: a broker's computer that swallows the attempt
    // would hold this thread (and the end of the run) for minutes.
    int rc = mosquitto_connect_async(mosq_, c_.host.c_str(), c_.port, kKeepAliveSeconds);
    const std::string where = c_.host + ":" + std::to_string(c_.port);
    if (rc == MOSQ_ERR_EAI) return "host \"" + c_.host + "\" does not resolve";
    if (rc == MOSQ_ERR_ERRNO) return "no broker at " + where + " (" + std::strerror(errno) + ")";
    if (rc != MOSQ_ERR_SUCCESS) return std::string("cannot connect: ") + mosquitto_strerror(rc);
    const Clock::time_point until = Clock::now() + kConnackWait;
    // Slices of up to 50 ms let a stop request end the wait early; that case also returns as "does
    // not answer".
    while (connack_ < 0 && Clock::now() < until && !stopping()) {
      // Cleared so that an error left by an earlier call is not blamed on this connection. It is
      // saved below before Close, which could overwrite it.
      errno = 0;
      rc = mosquitto_loop(mosq_, 50, 1);
      if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_CONN_LOST) {
        const int e = errno;
        Close();
        return "no broker at " + where + (e ? std::string(" (") + std::strerror(e) + ")" : "");
      }
      // Another error ends the wait; connack_ then decides whether it counts as a refusal or as no
      // answer.
      if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) break;
    }
    if (connack_ < 0) {
      Close();
      return "the broker at " + where + " does not answer";
    }
    if (connack_ != 0) {
      std::string why = mosquitto_connack_string(connack_);
      Close();
      return "the broker refused the connection: " + why;
    }
    connected_ = true;
    waitingSince_.reset();
    // Replaces a retained "offline" at once. Should this publish fail, Open fails with its reason.
    return PublishStatus(Clock::now(), Mode::Idle);
  }

  SendResult Send(const Measurement& m) override {
    const Clock::time_point now = Clock::now();
    // Counted before the drop test, so rate_hz includes measurements that were then dropped.
    sends_.push_back(now);
    while (!sends_.empty() && sends_.front() < now - kStatusPeriod) sends_.pop_front();
    if (mosquitto_want_write(mosq_)) {
      // Only the first blocked call sets the start, so the stall time runs over consecutive drops.
      // Up to 5 s they are drops; beyond that the channel fails.
      if (!waitingSince_) waitingSince_ = now;
      if (now - *waitingSince_ > kStalledAfter) return SendResult::Fail("the broker does not read");
      return SendResult::Drop();
    }
    waitingSince_.reset();
    const std::string json = MeasurementJson(m, camera_, now);
    // Quality of service 0 and not retained: a late subscriber waits for the next measurement
    // rather than getting an old one.
    int rc = mosquitto_publish(mosq_, nullptr, measurementTopic_.c_str(),
                               static_cast<int>(json.size()), json.data(), 0, false);
    if (rc != MOSQ_ERR_SUCCESS) return SendResult::Fail(LostBroker(rc));
    if (m.mode != mode_ || now >= nextStatus_) {
      std::string why = PublishStatus(now, m.mode);
      if (!why.empty()) return SendResult::Fail(why);
    }
    return SendResult::Ok();
  }

  SendResult Tick(Clock::time_point now) override {
    // With a timeout of 0 this does not wait. It moves pending bytes and handles the keep-alive,
    // so Tick must be called regularly even when no measurements come.
    int rc = mosquitto_loop(mosq_, 0, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      // Keeps the destructor from trying to say goodbye over a dead connection.
      connected_ = false;
      return SendResult::Fail(LostBroker(rc));
    }
    // Checked here too, so a stall ends or is noticed without another measurement arriving.
    if (waitingSince_ && !mosquitto_want_write(mosq_)) waitingSince_.reset();
    if (waitingSince_ && now - *waitingSince_ > kStalledAfter) {
      return SendResult::Fail("the broker does not read");
    }
    if (now >= nextStatus_) {
      std::string why = PublishStatus(now, mode_);
      if (!why.empty()) return SendResult::Fail(why);
    }
    return SendResult::Ok();
  }

  // Drops the connection without an MQTT disconnect, so the broker publishes the last will. The
  // destructor says its goodbye before calling this.
  void Close() override {
    connected_ = false;
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }

 private:
  std::string PublishStatus(Clock::time_point now, Mode mode) {
    mode_ = mode;
    // Mode and due time are set even if a waiting packet makes this status be skipped, so the next
    // attempt comes after kStatusPeriod or on another mode change.
    nextStatus_ = now + kStatusPeriod;
    if (mosquitto_want_write(mosq_)) return "";
    const double rate =
        static_cast<double>(sends_.size()) / std::chrono::duration<double>(kStatusPeriod).count();
    // With 62 entries in sends_ the rate is 62 / 5 = 12.4. camera_ goes in unescaped, which relies
    // on CheckCameraName allowing no quotes or backslashes.
    const std::string s = "{\"camera\":\"" + camera_ + "\",\"state\":\"online\",\"mode\":\"" +
                          ModeName(mode) + "\",\"rate\":\"" +
                          (c_.perMeasurement ? "measurement" : "telegram") +
                          "\",\"rate_hz\":" + FormatShortest(RoundHalfEven(rate * 10) / 10) + "}";
    int rc = mosquitto_publish(mosq_, nullptr, statusTopic_.c_str(), static_cast<int>(s.size()),
                               s.data(), 0, true);
    if (rc != MOSQ_ERR_SUCCESS) return LostBroker(rc);
    return "";
  }

  OutputConfig c_;
  std::string camera_;
  std::string measurementTopic_, statusTopic_;
  mosquitto* mosq_ = nullptr;
  // -1 while no answer has come, 0 once accepted, above 0 the broker's reason for refusing.
  int connack_ = -1;
  bool connected_ = false;
  Mode mode_ = Mode::Idle;
  Clock::time_point nextStatus_{};
  // When the packet now waiting first blocked a Send; empty while nothing is known to wait.
  std::optional<Clock::time_point> waitingSince_;
  std::deque<Clock::time_point> sends_;
};

}  // namespace

std::string MqttMeasurementTopic(const std::string& prefix, const std::string& camera) {
  return prefix + "/" + camera + "/measurement";
}

std::string MqttStatusTopic(const std::string& prefix, const std::string& camera) {
  return prefix + "/" + camera + "/status";
}

std::unique_ptr<OutputChannel> MakeOutputChannel(const OutputConfig& config,
                                                 const std::string& camera) {
  // Json leaves the switch and shares the final return, so the function gives back a channel on
  // every path.
  switch (config.kind) {
    case OutputKind::Osc:
      return std::make_unique<OscChannel>(config, camera);
    case OutputKind::Mavlink:
      return std::make_unique<MavlinkChannel>(config);
    case OutputKind::Mqtt:
      return std::make_unique<MqttChannel>(config, camera);
    case OutputKind::Json:
      break;
  }
  return std::make_unique<JsonChannel>(config, camera);
}

OutputSet::OutputSet(const std::vector<OutputConfig>& configs, const std::string& camera,
                     std::chrono::milliseconds period, const Printer& printer) {
  for (const OutputConfig& c : configs) {
    OutputWorker::Options o;
    o.label = c.Label();
    o.perMeasurement = c.perMeasurement;
    o.period = period;
    // Truncated to whole milliseconds: a cap of 30 Hz, for instance, would give 33 ms.
    o.minInterval = std::chrono::milliseconds(static_cast<int>(1000.0 / kMaxOutputRateHz));
    workers_.push_back(
        std::make_unique<OutputWorker>(MakeOutputChannel(c, camera), std::move(o), printer));
  }
}

void OutputSet::Offer(const Measurement& m) {
  for (auto& w : workers_) w->Offer(m);
}

// Entries follow the order of the configs given to the constructor.
std::vector<OutputSet::Entry> OutputSet::Statuses() const {
  std::vector<Entry> out;
  for (const auto& w : workers_) out.push_back({w->label(), w->Status()});
  return out;
}

}  // namespace cvpos
