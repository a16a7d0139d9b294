// Start-up with outputs besides the telegram (offscreen): the list in the window with a lamp
// each, measurements reaching a receiver, and an output at fault reported once while the
// others go on.

#include <chrono>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app/program.h"
#include "fakes.h"
#include "session/session.h"
#include "udp_receiver.h"
#include "ui/outputs_list.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;

// Configures one output that works, one whose host cannot be found and one with an unknown key,
// then follows them through the list, the datagram and the printed lines.
TEST(OutputsAtStartup, ListedWithALampEachSendingOrAtFault) {
  // Created first, because its port goes into the settings below.
  testing::UdpReceiver rx;
  // The mutex and the lines stand before the program, so they outlive it; printSink refers to
  // both.
  std::mutex mutex;
  std::vector<std::string> lines;
  Program::Options o;
  o.commandLine = ParseCommandLine({"cvpos"});
  o.source = std::make_unique<testing::ScriptedSource>(
      std::vector<cv::Mat>{testing::SolidFrame(640, 480, {0, 0, 200})});
  o.iconPath = "/nonexistent.ico";
  o.printSink = [&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(l);
  };
  o.quit = [] {};
  o.settings.cameraName = "bench-left";
  o.settings.outputs = {
      {{"kind", "json"},
       {"host", "127.0.0.1"},
       {"port", std::to_string(rx.port)},
       {"rate", "measurement"}},
      {{"kind", "osc"}, {"host", "no-such-host.invalid"}, {"port", "9000"}},
      {{"kind", "json"}, {"host", "127.0.0.1"}, {"port", "6000"}, {"colour", "red"}}};
  auto program = std::make_unique<Program>(std::move(o));

  auto* list = program->window().findChild<OutputsList*>("outputs_list");
  ASSERT_NE(list, nullptr);
  // The output whose keys cannot be used is left out, and says why.
  ASSERT_EQ(list->rows(), 2);
  // One refresh is enough to send a measurement, even with no tracking started, hence the mode
  // "Idle".
  program->shell().session->Refresh();
  auto d = rx.Next();
  ASSERT_TRUE(d);
  QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(d->bytes)).object();
  EXPECT_EQ(j["camera"].toString(), "bench-left");
  EXPECT_EQ(j["mode"].toString(), "Idle");

  // The lamps are polled, as an output's state may take time to settle. The loop ends early once
  // both colours fit; after 10 s the checks below report what is there.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    list->Refresh();
    if (list->lamp(0)->fill() == "lime" && list->lamp(1)->fill() == "red") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(list->lamp(0)->fill(), "lime");
  EXPECT_EQ(list->lamp(1)->fill(), "red");
  EXPECT_EQ(list->text(1)->text().toStdString(),
            "osc no-such-host.invalid:9000: 0 sent, 0 dropped: host \"no-such-host.invalid\" does "
            "not resolve");
  std::lock_guard<std::mutex> lock(mutex);
  int faults = 0, leftOut = 0;
  for (const std::string& l : lines) {
    // A match adds 1. The list was refreshed repeatedly above, yet the fault must be printed once.
    faults +=
        l == "Output osc no-such-host.invalid:9000: host \"no-such-host.invalid\" does not resolve";
    // rfind from position 0 tests for a prefix. Outputs are numbered from 1 as configured, so the
    // third is "Output 3" although the list has two rows.
    leftOut += l.rfind("Output 3 (json=127.0.0.1:6000,colour=red) is left out: unknown key colour",
                       0) == 0;
  }
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(leftOut, 1);
}

}  // namespace
}  // namespace cvpos
