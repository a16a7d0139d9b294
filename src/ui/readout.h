#pragma once
// The measurement readout `readout`: the running mode's values in large figures with their
// units, read from the latest Measurement only. When there is nothing to show it says why
// ("marker 7 not in view for 3.4 s", "Tr.2 lost", "no camera picture") instead of zeros. In
// marker mode its last line names the marker, size and dictionary in use ("marker 1, 10 cm,
// 4x4_100").

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>

#include "measurement/measurement.h"

namespace cvpos {

// Tracking: the healthy trackers (running, no error) merged as the output line merges them:
// dx, dy over all of them, dz over those that are not "MOSSE". Unset when none counts.
struct CombinedReading {
  std::optional<double> dx, dy, dz;
};
CombinedReading CombineReadings(const std::vector<TrackerReading>& trackers);

// The readout's lines for a measurement, shown at `now`.
std::vector<std::string> ReadoutLines(const Measurement& m,
                                      std::chrono::steady_clock::time_point now);

// The small latency note in the readout's corner: "latency 12 ms", the time from the capture of
// the measured frame to the measurement reaching the window; empty while nothing is measured.
std::string LatencyText(const Measurement& m);

// What the live plot draws of one measurement: tracking: the combined dx, dy, dz; marker: x, y,
// z and roll, pitch, yaw. A value is unset when there is no measurement of it.
struct PlotSample {
  Mode mode = Mode::Idle;
  std::array<std::optional<double>, 6> values;
};
PlotSample SampleOf(const Measurement& m);

class Readout : public QLabel {
 public:
  // Lines the readout has room for (three trackers and their combination).
  static constexpr int kLines = 4;

  explicit Readout(QWidget* parent = nullptr);
  void UpdateReadout(const Measurement& m, std::chrono::steady_clock::time_point now);
  // Shows text, and gives it to screen readers as the readout's name.
  void ShowText(const QString& text);
  // The latency note as shown now.
  QString latencyShown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* latency_;
};

}  // namespace cvpos
