#pragma once
// The position telegram, sent once a period (a second unless told otherwise) as one UDP
// datagram, and the "Connect" button that sets its destination. Works from the latest
// measurement and the combined output only.

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "measurement/measurement.h"
#include "output/udp_socket.h"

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
// The telegram of the latest measurement.
std::string TelegramFor(const App& app);

// app.telegramPeriodMs for one telegram per new measurement (--rate measurement); the sender
// then sends the empty datagram of the moments without a telegram once a second.
constexpr int kTelegramPerMeasurement = 0;
constexpr int kIdleTelegramPeriodMs = 1000;

// Shows the outcome of a send on the UDP lamp and the host entry, and prints
// "Cannot send data UDP" when a datagram was lost.
void ShowSendReport(App& app, const UdpSocket::Report& report);

// The telegram sender; re-arms every app.telegramPeriodMs.
void SendData(App& app);
// Sends the telegram of one measurement now (one telegram per measurement); gives the time from
// the capture of its frame to the send in milliseconds, nothing when it has no telegram.
std::optional<double> SendTelegramOf(App& app, const Measurement& m);
// "Connect": takes the destination from the host and port entries, both without the blanks
// around them.
void Connect_UDP_Click(App& app);

}  // namespace cvpos
