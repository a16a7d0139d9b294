#pragma once
// The monitor: every camera that publishes to one MQTT broker under one prefix, with its
// mode, latest values, rate, latency, age and whether it is online. CameraTable is the logic
// (messages in, rows out); MqttMonitor feeds it from the broker on libmosquitto's own thread
// and reconnects by itself.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/printer.h"

struct mosquitto;

namespace cvpos {

struct MonitorAddress {
  std::string host;
  int port = 1883;
  std::string prefix = "cvpos";
};

// "mqtt://HOST:PORT[/PREFIX]"; nothing (and why in *error) for anything else.
std::optional<MonitorAddress> ParseMonitorUrl(const std::string& url, std::string* error);

struct CameraRow {
  std::string name;
  // Its status says online (the last will or goodbye says "offline").
  bool online = false;
  std::string mode;
  // "x 1.5 y -20.25 z 85 roll 178.5 pitch -2 yaw 10 (seen)", "dx 3 dy -1 dz 0", or "-".
  std::string values;
  long frame = 0;
  // Measurements a second over the last few seconds.
  double rateHz = 0.0;
  std::optional<double> latencyMs;
  // Seconds since its last message; nothing before any.
  std::optional<double> ageSeconds;
};

class CameraTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRateWindow{5};

  explicit CameraTable(std::string prefix) : prefix_(std::move(prefix)) {}
  // A message on <prefix>/<camera>/measurement or <prefix>/<camera>/status; others are ignored.
  void OnMessage(const std::string& topic, const std::string& payload, Clock::time_point at);
  // Every camera seen, by name.
  std::vector<CameraRow> Rows(Clock::time_point now) const;

 private:
  struct Camera {
    CameraRow row;
    std::optional<Clock::time_point> last;
    std::deque<Clock::time_point> arrivals;
  };
  std::string prefix_;
  std::map<std::string, Camera> cameras_;
};

// One line per camera: "cam1 online Marker frame 120 x 1.5 ... rate 25.0/s latency 12.3 ms age 0.0
// s".
std::string FormatCameraRow(const CameraRow& row);

class MqttMonitor {
 public:
  static constexpr int kKeepAliveSeconds = 5;

  MqttMonitor(MonitorAddress address, const Printer& printer);
  ~MqttMonitor();
  MqttMonitor(const MqttMonitor&) = delete;
  MqttMonitor& operator=(const MqttMonitor&) = delete;

  std::vector<CameraRow> Rows() const;
  bool connected() const;
  const MonitorAddress& address() const { return address_; }

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);

  MonitorAddress address_;
  const Printer& printer_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  CameraTable table_;
  bool connected_ = false;
  bool saidLost_ = false;
};

}  // namespace cvpos
