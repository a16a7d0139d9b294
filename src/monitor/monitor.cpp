/*
 * Collects what cameras publish on an MQTT broker and turns it into one text row per camera.
 * Messages arrive on libmosquitto's thread, which updates the camera table; readers get copies of
 * the rows, with age and rate worked out for the moment they ask. One mutex guards the table and
 * the connection flags between the two sides. Subscriptions are made on each successful connect,
 * so a reconnect restores the flow without help from the reader.
 */
#include "monitor/monitor.h"

#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <mosquitto.h>

#include "output/output_config.h"
#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

// A missing key and a value that is not a number both give "-", so one absent field leaves the
// rest of the row readable.
std::string Value(const QJsonObject& o, const char* key, int decimals) {
  const QJsonValue v = o[key];
  return v.isDouble() ? FormatFixed(v.toDouble(), decimals) : "-";
}

// "marker" wins if both objects are present. If it is not an object it reads as empty, giving
// dashes and "(not seen)".
std::string ValuesOf(const QJsonObject& m) {
  if (m.contains("marker")) {
    const QJsonObject k = m["marker"].toObject();
    return "x " + Value(k, "x", 2) + " y " + Value(k, "y", 2) + " z " + Value(k, "z", 2) +
           " roll " + Value(k, "roll", 1) + " pitch " + Value(k, "pitch", 1) + " yaw " +
           Value(k, "yaw", 1) + (k["seen"].toBool() ? " (seen)" : " (not seen)");
  }
  if (m.contains("tracking")) {
    const QJsonObject t = m["tracking"].toObject();
    return "dx " + Value(t, "dx", 1) + " dy " + Value(t, "dy", 1) + " dz " + Value(t, "dz", 1);
  }
  return "-";
}

}  // namespace

std::optional<MonitorAddress> ParseMonitorUrl(const std::string& url, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::string scheme = "mqtt://";
  if (url.rfind(scheme, 0) != 0) return fail("needs mqtt://HOST:PORT[/PREFIX]");
  std::string rest = url.substr(scheme.size());
  MonitorAddress a;
  // The prefix is split off before the port is looked for, so a colon in the prefix cannot be
  // taken for the port's.
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    a.prefix = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    std::string why = CheckTopicPrefix(a.prefix);
    if (!why.empty()) return fail(why);
  }
  size_t colon = rest.rfind(':');
  // Without a colon the position is npos, and substr then takes the whole text as the host.
  a.host = rest.substr(0, colon);
  if (a.host.empty()) return fail("needs mqtt://HOST:PORT[/PREFIX]");
  if (colon != std::string::npos) {
    auto port = ParseWholeNumber(rest.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) return fail("the port needs 1 to 65535");
    a.port = *port;
  }
  return a;
}

void CameraTable::OnMessage(const std::string& topic, const std::string& payload,
                            Clock::time_point at) {
  // The added "/" keeps prefix "cvpos" from matching topics under "cvpos2".
  if (topic.rfind(prefix_ + "/", 0) != 0) return;
  const std::string rest = topic.substr(prefix_.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return;
  const std::string name = rest.substr(0, slash);
  const std::string leaf = rest.substr(slash + 1);
  // The leaf is everything after the camera name, so a deeper topic such as "cam1/x/status" is
  // dropped here.
  if (leaf != "measurement" && leaf != "status") return;
  // Broken JSON and JSON that is not an object both end up as an empty object.
  const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
  // What is neither "offline" nor a JSON object says nothing about the camera.
  if (m.isEmpty() && payload != "offline") return;
  // This creates the camera on its first message, so it has to follow the checks above; otherwise
  // rejected messages would add rows.
  Camera& c = cameras_[name];
  c.row.name = name;
  if (leaf == "status") {
    // The plain text "offline" left an empty object, whose missing "state" compares unequal and so
    // marks the camera offline.
    c.row.online = m["state"].toString() == "online";
    if (m.contains("mode")) c.row.mode = m["mode"].toString().toStdString();
    return;
  }
  // Only measurements get this far: a status message neither renews the age nor counts toward the
  // rate.
  c.last = at;
  c.arrivals.push_back(at);
  while (!c.arrivals.empty() && c.arrivals.front() < at - kRateWindow) c.arrivals.pop_front();
  // A measurement means the camera is there, whatever an older status said.
  c.row.online = true;
  c.row.mode = m["mode"].toString().toStdString();
  c.row.frame = static_cast<long>(m["frame"].toDouble());
  c.row.values = ValuesOf(m);
  // A measurement without a latency clears the old one, so a stale figure is not shown beside new
  // values.
  if (m["latency_ms"].isDouble()) {
    c.row.latencyMs = m["latency_ms"].toDouble();
  } else {
    c.row.latencyMs.reset();
  }
}

std::vector<CameraRow> CameraTable::Rows(Clock::time_point now) const {
  std::vector<CameraRow> rows;
  for (const auto& [name, c] : cameras_) {
    CameraRow r = c.row;
    if (c.last) r.ageSeconds = std::chrono::duration<double>(now - *c.last).count();
    // Old arrivals are dropped only when a measurement comes in, so a silent camera's must be
    // checked against the present time here. With fewer than two recent ones the rate stays 0.
    size_t recent = 0;
    for (auto t : c.arrivals) recent += t >= now - kRateWindow;
    if (recent >= 2) {
      const double span =
          std::chrono::duration<double>(c.arrivals.back() - c.arrivals.front()).count();
      // N arrivals enclose N - 1 intervals: arrivals at 0, 1 and 2 s give 2 / 2 = 1.0 per second.
      // Equal time stamps give 0 instead of a division by zero.
      r.rateHz = span > 0 ? static_cast<double>(c.arrivals.size() - 1) / span : 0.0;
    }
    rows.push_back(r);
  }
  return rows;
}

std::string FormatCameraRow(const CameraRow& r) {
  return r.name + (r.online ? " online " : " offline ") + (r.mode.empty() ? "-" : r.mode) +
         " frame " + std::to_string(r.frame) + " " + (r.values.empty() ? "-" : r.values) +
         " rate " + FormatFixed(r.rateHz, 1) + "/s latency " +
         (r.latencyMs ? FormatFixed(*r.latencyMs, 1) + " ms" : "-") + " age " +
         (r.ageSeconds ? FormatFixed(*r.ageSeconds, 1) + " s" : "-");
}

// address_ is declared before table_, so it is already filled when table_ takes the prefix from
// it; swapping the members would break that. The printer is held by reference and must outlive the
// monitor.
MqttMonitor::MqttMonitor(MonitorAddress address, const Printer& printer)
    : address_(std::move(address)), printer_(printer), table_(address_.prefix) {
  mosquitto_lib_init();
  // A broker drops the older of two clients with the same id; the process id keeps monitors
  // running side by side on one machine apart.
  const std::string id = "cvpos-monitor-" + std::to_string(::getpid());
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) {
    printer_.Print("Monitor: cannot make an MQTT client");
    return;
  }
  mosquitto_connect_callback_set(mosq_, &MqttMonitor::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttMonitor::OnDisconnect);
  // Runs on libmosquitto's thread. The payload is copied by its length because MQTT does not end
  // it with a zero byte.
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* msg) {
    auto* me = static_cast<MqttMonitor*>(self);
    std::string payload(static_cast<const char*>(msg->payload),
                        static_cast<size_t>(msg->payloadlen));
    std::lock_guard<std::mutex> lock(me->mutex_);
    Guarded(me->printer_, "Monitor",
            [&] { me->table_.OnMessage(msg->topic, payload, CameraTable::Clock::now()); });
  });
  // The wait between attempts starts at 1 second and grows to at most 4.
  mosquitto_reconnect_delay_set(mosq_, 1, 4, true);
  int rc = mosquitto_connect_async(mosq_, address_.host.c_str(), address_.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    // No lock is needed, as the network thread starts only below. Setting the flag keeps
    // OnDisconnect from reporting the same outage again.
    saidLost_ = true;
    printer_.Print("Monitor: no broker at " + address_.host + ":" + std::to_string(address_.port) +
                   " yet; trying again");
  }
  mosquitto_loop_start(mosq_);
}

// The order matters: disconnect, stop the thread, then free the client, because the callbacks use
// both the client and this object.
MqttMonitor::~MqttMonitor() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

void MqttMonitor::OnConnect(mosquitto* m, void* self, int rc) {
  auto* me = static_cast<MqttMonitor*>(self);
  if (rc != 0) {
    me->printer_.Print(std::string("Monitor: the broker refused: ") + mosquitto_connack_string(rc));
    return;
  }
  // The "+" stands for exactly one topic level, the camera name. The client starts clean sessions,
  // in which the broker forgets subscriptions, so they are renewed on each connect.
  const std::string base = me->address_.prefix + "/+/";
  mosquitto_subscribe(m, nullptr, (base + "measurement").c_str(), 0);
  mosquitto_subscribe(m, nullptr, (base + "status").c_str(), 1);
  {
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->connected_ = true;
    // Lets the next loss be announced again.
    me->saidLost_ = false;
  }
  me->printer_.Print("Monitor: connected to " + me->address_.host + ":" +
                     std::to_string(me->address_.port) + ", cameras under " + me->address_.prefix +
                     "/");
}

void MqttMonitor::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* me = static_cast<MqttMonitor*>(self);
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->connected_ = false;
    // Code 0 means this side asked to disconnect, which is not reported. During an outage only the
    // first failure prints, and it does so after the lock is released.
    say = rc != 0 && !me->saidLost_;
    me->saidLost_ = me->saidLost_ || rc != 0;
  }
  if (say) me->printer_.Print("Monitor: lost the broker; trying again");
}

std::vector<CameraRow> MqttMonitor::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.Rows(CameraTable::Clock::now());
}

bool MqttMonitor::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

}  // namespace cvpos
