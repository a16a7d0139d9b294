#pragma once
// The process-wide state that every subsystem reads and writes, always on the GUI thread.

#include <memory>
#include <string>
#include <vector>

#include "measurement/measurement.h"

namespace cvpos {

class Tracker;
class Aruco;
class Capture;
class FrameLoop;
class UdpSocket;

struct SharedState {
  // IPv4 UDP socket for the telegrams; created first at start-up, never bound or connected.
  std::shared_ptr<UdpSocket> main_socket;
  // Destination host of the telegrams (a name or a dotted address); set by "Connect".
  std::string ip = "localhost";
  // Destination port of the telegrams; may hold any int, an unusable one fails at send.
  int port = 5433;
  // Period of the frame pump and of every tracker tick, in milliseconds.
  int tms = 100;
  // Tracking mode: set by a tracker's start and ticks, cleared by "Stop All".
  bool trackRunning = false;
  // Marker mode: set by "Aruco Start", cleared by "Start Tracker" and "Stop All".
  bool arucoRunning = false;
  // Trackers in order of creation; the first three are "Tr.1" to "Tr.3".
  std::vector<std::shared_ptr<Tracker>> tList;
  // Marker estimators; only the first one is ever used.
  std::vector<std::shared_ptr<Aruco>> aList;
  // The one camera capture of the run; every reader takes its own frames from it.
  // (Being replaced by `frames`: readers move to the newest frame of the frame loop.)
  std::shared_ptr<Capture> cap;
  // The frame loop: the one reader of the camera; consumers take its newest frame.
  std::shared_ptr<FrameLoop> frames;
  // The latest measurement of the running mode; written by the session only, read by output,
  // lamps, status lines, readout and log.
  Measurement measurement;
  // Combined tracking output in whole pixels, recomputed by every combined-output run.
  long tx = 0, ty = 0, tz = 0;
  // The jump sample: offsets of the last tracker at the latest sampling pass.
  double pre_dx = 0.0, pre_dy = 0.0, pre_dz = 0.0;
  // False until a sampling pass has found a tracker; the jump check waits for it.
  bool havePreSample = false;
  // The jump-sampling and jump-check chains run once for the whole process, started by the
  // first tracker construction; later constructions add none.
  bool jumpChainsStarted = false;
};

}  // namespace cvpos
