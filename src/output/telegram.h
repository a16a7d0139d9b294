#pragma once
// The position telegram, sent once a period (a second unless told otherwise) as one UDP
// datagram. Works from the latest measurement and the combined output only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/measurement.h"
#include "output/udp_link.h"
#include "output/udp_socket.h"
#include "util/printer.h"
#include "util/scheduler.h"

namespace cvpos {

// The eight-character W/E field of the tracking telegram: "W", the warning digits of the first
// three trackers, "E", their error digits; slots without a tracker hold "0".
std::string Check_warning_error(const std::vector<TrackerReading>& xlist);

// "$TRACKX12.00Y-3.00Z5.00W100E010#": each value as printf "%.2f" writes it.
std::string FormatTrackTelegram(double tx, double ty, double tz, const std::string& warnError);
// "$ARUCOX1.23Y-20.50Z85.00RO178.40PI-2.50YA10.00E0#": "E0" when the marker was seen.
std::string FormatMarkerTelegram(const MarkerReading& marker);
// The telegram of one measurement (x, y, z from its combined offsets): tracking first, then
// marker mode; empty while idle and for a start whose first step has not measured yet.
std::string TelegramFor(const Measurement& m);
// The sender's period for one telegram per new measurement (--rate measurement); the sender
// then sends the empty datagram of the moments without a telegram once a second.
constexpr int kTelegramPerMeasurement = 0;
constexpr int kIdleTelegramPeriodMs = 1000;

// The telegram sender: every period the telegram of the latest measurement as one datagram (an
// empty one while there is none) to the destination "Connect" set.
class TelegramSender {
 public:
  using Latest = std::function<const Measurement&()>;
  using ReportSink = std::function<void(const UdpSocket::Report&)>;
  // `latest` gives the measurement in force; the printer takes the telegrams and the link's
  // lines. OnReport's sink is told the outcome of every send (the UDP lamp and the host entry).
  TelegramSender(Scheduler& sched, const Printer& printer, Latest latest);
  TelegramSender(const TelegramSender&) = delete;
  TelegramSender& operator=(const TelegramSender&) = delete;

  // IPv4 UDP socket for the telegrams; made first at start-up, never bound or connected.
  // Without one every datagram is lost.
  void UseSocket(std::shared_ptr<UdpSocket> socket) { socket_ = std::move(socket); }
  UdpSocket* socket() const { return socket_.get(); }
  void OnReport(ReportSink report) { report_ = std::move(report); }

  // Destination host (a name or a dotted address) and port; any int is kept, an unusable one
  // fails at send.
  void SetDestination(std::string host, int port);
  void SetHost(std::string host) { host_ = std::move(host); }
  void SetPort(int port) { port_ = port; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // Milliseconds between telegrams, or kTelegramPerMeasurement.
  void SetPeriodMs(int ms) { periodMs_ = ms; }
  int periodMs() const { return periodMs_; }
  bool perMeasurement() const { return periodMs_ == kTelegramPerMeasurement; }

  // One pass of the sender; re-arms every period.
  void SendData();
  // Sends the telegram of one measurement now (one telegram per measurement); gives the time
  // from the capture of its frame to the send in milliseconds, nothing when it has no telegram.
  std::optional<double> SendTelegramOf(const Measurement& m);

 private:
  void Send(const std::string& telegram);

  Scheduler& sched_;
  const Printer& printer_;
  Latest latest_;
  ReportSink report_;
  std::shared_ptr<UdpSocket> socket_;
  // A run of lost datagrams is told once.
  UdpLinkNotice notice_;
  std::string host_ = "localhost";
  int port_ = 5433;
  int periodMs_ = 1000;
};

}  // namespace cvpos
