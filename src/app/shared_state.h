#pragma once
// The process-wide state that the shell's tasks and handlers share, always on the GUI thread.
// The mode and the measuring work are not here: the session owns them and publishes each
// cycle's result as `measurement`.

#include <memory>
#include <string>

#include "measurement/measurement.h"

namespace cvpos {

class FrameLoop;
class UdpLinkNotice;
class UdpSocket;

struct SharedState {
  // IPv4 UDP socket for the telegrams; created first at start-up, never bound or connected.
  std::shared_ptr<UdpSocket> main_socket;
  // What has been told of the telegram's lost datagrams: a run of losses is told once.
  std::shared_ptr<UdpLinkNotice> sendNotice;
  // Destination host of the telegrams (a name or a dotted address); set by "Connect".
  std::string ip = "localhost";
  // Destination port of the telegrams; may hold any int, an unusable one fails at send.
  int port = 5433;
  // Period of the frame pump and of the tracking cycle, in milliseconds.
  int tms = 100;
  // The frame loop: the one reader of the camera; consumers take its newest frame.
  std::shared_ptr<FrameLoop> frames;
  // The latest measurement of the running mode; written by the session only, read by output,
  // lamps, status lines, readout and log.
  Measurement measurement;
};

}  // namespace cvpos
