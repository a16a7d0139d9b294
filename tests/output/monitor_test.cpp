// The monitor's table from broker messages: cameras by name, their values, rate, latency, age
// and online state, and the monitor address.

#include <chrono>

#include <gtest/gtest.h>

#include "monitor/monitor.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using Clock = CameraTable::Clock;

// Without a port the address falls back to 1883, and without a path to the prefix cvpos. Refused
// are another scheme, an empty host, a port above 65535 and a prefix with a wildcard.
TEST(MonitorUrl, HostPortAndPrefix) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* prefix;
  } cases[] = {
      {"mqtt://127.0.0.1:1883", true, "127.0.0.1", 1883, "cvpos"},
      {"mqtt://broker", true, "broker", 1883, "cvpos"},
      {"mqtt://broker:2000/site/hall", true, "broker", 2000, "site/hall"},
      {"tcp://broker:1883", false, "", 0, ""},
      {"mqtt://:1883", false, "", 0, ""},
      {"mqtt://broker:70000", false, "", 0, ""},
      {"mqtt://broker:1883/a/#", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto a = ParseMonitorUrl(c.url, &why);
    ASSERT_EQ(bool(a), c.ok) << c.url << ": " << why;
    // A refused address has no value to read, so the fields are compared for accepted ones alone.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->prefix, c.prefix);
  }
}

TEST(CameraTable, EveryCameraUnderThePrefixWithItsLatestValues) {
  CameraTable t("cvpos");
  const Clock::time_point t0 = Clock::now();
  // Eleven messages 100 ms apart span ten gaps in one second, hence the rate of 10.0. The last
  // comes at t0 + 1 s, so its age at t0 + 1.5 s is 0.5 s.
  for (int i = 0; i < 11; ++i) {
    t.OnMessage(
        "cvpos/camA/measurement",
        R"({"camera":"camA","frame":)" + std::to_string(100 + i) +
            R"(,"latency_ms":12.5,"mode":"Marker","marker":{"seen":true,"x":1.5,"y":-2,"z":85,"roll":1,"pitch":2,"yaw":3}})",
        t0 + i * 100ms);
  }
  t.OnMessage(
      "cvpos/camB/measurement",
      R"({"camera":"camB","frame":7,"latency_ms":null,"mode":"Tracking","tracking":{"dx":3,"dy":-1,"dz":null}})",
      t0);
  // A status changes the online state but does not renew the age: camB still shows 1.5 s, counted
  // from its measurement at t0.
  t.OnMessage("cvpos/camB/status", "offline", t0 + 500ms);
  // This message and the next two must not create a row: a foreign prefix, an unknown last topic
  // level and a payload that is not JSON.
  t.OnMessage("other/camC/measurement", R"({"mode":"Idle"})", t0);
  t.OnMessage("cvpos/camD/unknown", R"({"mode":"Idle"})", t0);
  t.OnMessage("cvpos/camE/measurement", "not json", t0);

  const auto rows = t.Rows(t0 + 1500ms);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "camA");
  EXPECT_TRUE(rows[0].online);
  EXPECT_EQ(rows[0].mode, "Marker");
  EXPECT_EQ(rows[0].frame, 110);
  EXPECT_EQ(rows[0].values, "x 1.50 y -2.00 z 85.00 roll 1.0 pitch 2.0 yaw 3.0 (seen)");
  EXPECT_NEAR(rows[0].rateHz, 10.0, 1e-6);
  EXPECT_NEAR(*rows[0].latencyMs, 12.5, 1e-9);
  EXPECT_NEAR(*rows[0].ageSeconds, 0.5, 1e-6);
  EXPECT_EQ(rows[1].name, "camB");
  EXPECT_FALSE(rows[1].online);
  EXPECT_EQ(rows[1].values, "dx 3.0 dy -1.0 dz -");
  // A null latency stays absent instead of turning into 0, and the printed row shows it as a dash.
  EXPECT_FALSE(rows[1].latencyMs);
  EXPECT_EQ(FormatCameraRow(rows[1]),
            "camB offline Tracking frame 7 dx 3.0 dy -1.0 dz - rate 0.0/s latency - age 1.5 s");
  // A camera that comes back publishes again: online without waiting for its status.
  t.OnMessage("cvpos/camB/measurement", R"({"mode":"Idle","frame":8})", t0 + 2s);
  EXPECT_TRUE(t.Rows(t0 + 2s)[1].online);
}

}  // namespace
}  // namespace cvpos
