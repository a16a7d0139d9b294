#pragma once
// The measurement log (--log FILE.csv): one CSV row per measurement cycle, appended to the
// file, so that a run can be looked at afterwards. Each row reaches the operating system as
// soon as it is written: a process that is ended (SIGTERM, a crash) leaves a file whose every
// complete row is readable.
//
// Columns (one header row at the top of a new or empty file, never again when appending):
//   time                wall-clock time of the measured picture, ISO 8601 in UTC with
//                       milliseconds ("2026-03-01T12:00:00.250Z"); the time of writing when
//                       there was no picture
//   frame               frame number (0: no picture)
//   mode                Idle, Tracking or Marker
//   x,y,z               tracking: the combined output in pixels, as the telegram of the same
//                       measurement sends it (empty before the first step of a start);
//                       marker: the camera's position in the marker's unit
//   roll,pitch,yaw      marker: the camera's attitude in degrees
//   seen                marker: 1 when the marker was in view, 0 when not
//   reprojection_error  marker: mean reprojection error in pixels (empty before a sighting)
//   tr1_dx ... tr3_dz   tracking: each of the first three trackers' offsets in pixels
//   tr1_frame ... tr3_frame
//                       tracking: the frame each of those trackers last updated on (0 before
//                       its first update); behind the row's frame when a tracker lost its
//                       target, so a stale offset can be told from a fresh one
//   flags               tracking: the telegram's W/E field ("W100E010"); marker: E0 or E1
//   latency_ms          milliseconds from the capture of the measured picture to the send of
//                       the telegram made from this measurement (one telegram per
//                       measurement); at a fixed telegram rate, to the moment the measurement
//                       reached the readers; empty without a picture
//   skipped             frames the camera delivered since the previous measured one that were
//                       not measured (by the measuring rate or because measuring was busy)
// A value that does not apply to the row's mode is empty. Numbers are written with "."
// whatever the locale.

#include <memory>
#include <optional>
#include <string>

#include "measurement/measurement.h"

namespace cvpos {

class MeasurementLog {
 public:
  // Opens the file for appending, creating it, and writes the header row when the file is
  // empty. Gives nullptr and a line for the operator in *error when it cannot be written.
  static std::unique_ptr<MeasurementLog> Open(const std::string& path, std::string* error);
  ~MeasurementLog();
  MeasurementLog(const MeasurementLog&) = delete;
  MeasurementLog& operator=(const MeasurementLog&) = delete;

  // Appends the row of one measurement with its latency (see latency_ms). The row is written
  // whole or not at all: what a short write (a full disk) left of it is cut off again. False
  // when it could not be written; error() then tells why.
  bool Append(const Measurement& m, std::optional<double> latencyMs);
  const std::string& error() const { return error_; }
  // The line to tell the operator now, once, or nothing: the first row of a run of failures
  // ("... rows are counted until the log can be written again"), and the first row written
  // after them with the count of rows lost. Rows that fail in between are only counted.
  std::string TakeNotice();
  // Rows that could not be written since the log was opened.
  long lostRows() const { return lostRows_; }

  // The header row, without its line break.
  static const char* Header();
  // The row of one cycle, without its line break.
  static std::string Row(const Measurement& m, std::optional<double> latencyMs);

 private:
  MeasurementLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool WriteAll(const std::string& text);

  int fd_;
  std::string path_;
  std::string error_;
  std::string notice_;
  long lostRows_ = 0;
  // Rows lost in the current run of failures.
  long failingRows_ = 0;
};

}  // namespace cvpos
