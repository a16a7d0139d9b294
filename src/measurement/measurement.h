#pragma once
// What one measurement cycle produced: the contract between the measuring side (trackers, the
// marker estimator) and everything that shows, sends or stores a result (output line, telegram,
// lamps, jump check, readout, plot, log). Readers include this header only, never a tracker or
// estimator header.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cvpos {

// The one mode of the program, owned by the session.
enum class Mode { Idle, Tracking, Marker };

// "Idle", "Tracking", "Marker".
inline const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Tracking:
      return "Tracking";
    case Mode::Marker:
      return "Marker";
    case Mode::Idle:
      break;
  }
  return "Idle";
}

// One tracker of the running set, in order of creation ("Tr.1" is the first).
struct TrackerReading {
  // "MEDIANFLOW", "CSRT" or "MOSSE".
  std::string kind;
  // Offsets from the reference of the delta method, frame pixels (see the tracker).
  double dx = 0.0, dy = 0.0, dz = 0.0;
  // The tracker ticks (it has been started and not stopped).
  bool running = false;
  // Its last update (or its last overlay drawing) failed.
  bool error = false;
  // The jump check saw its offsets jump; latches for the tracker's life.
  bool warning = false;
  // At least one update has succeeded since the start.
  bool everUpdated = false;
  // Number of the frame of its last update (0 before the first).
  long frame = 0;
};

// The wanted marker in marker mode.
struct MarkerReading {
  // The wanted id and the marker side (the unit of x, y, z).
  int id = 1;
  double size = 10.0;
  // The dictionary the marker is looked up in ("4x4_100"); empty when not told.
  std::string dictionary;
  // The wanted marker was in view in the latest frame, with a usable pose.
  bool seen = false;
  // The camera's position in the marker's frame, unit of `size`; the last good values while
  // the marker is not seen (0 until the first sighting).
  double x = 0.0, y = 0.0, z = 0.0;
  // The camera's attitude in degrees; the last good values while not seen.
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  // Mean reprojection error of the accepted pose in pixels; unset before the first sighting.
  std::optional<double> reprojectionError;
  // Steady-clock time of the last frame with the marker seen; unset before the first sighting.
  std::optional<std::chrono::steady_clock::time_point> lastSeen;
  // What is measured against: "marker" (the wanted marker alone), or a board or map ("grid
  // 4x3", "ChArUco 5x7", "map of 4"); x, y, z and the angles are then in its frame.
  std::string target = "marker";
  // Markers the target has, those of them the latest pose was computed from, and those seen
  // but left out because they did not fit the others (a marker moved, a false detection).
  int targetMarkers = 1;
  int markersUsed = 0;
  int markersLeftOut = 0;
  // Corners of the used markers left out as not fitting, latest frame.
  int cornersLeftOut = 0;
  // Set when the values are relative to an origin the operator set: its wall-clock time
  // ("14:02:11").
  std::optional<std::string> originSetAt;
};

struct Measurement {
  Mode mode = Mode::Idle;
  // Number of the camera frame measured (counted from 1 by the frame loop); 0 for none.
  long frame = 0;
  // When that frame was captured (steady clock) and the wall-clock time of the capture.
  std::chrono::steady_clock::time_point captured{};
  std::chrono::system_clock::time_point capturedWall{};
  // Tracking mode: every tracker of the set, in order of creation.
  std::vector<TrackerReading> trackers;
  // Marker mode: the wanted marker.
  std::optional<MarkerReading> marker;
  // No camera picture has arrived for this cycle (outage, or no frame yet).
  bool noPicture = false;
};

}  // namespace cvpos
