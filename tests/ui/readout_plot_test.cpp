// The readout's texts for a table of measurements, the values the plot takes from them, and the
// plot's gaps, span and bounds.

#include <QAccessible>

#include <gtest/gtest.h>

#include "readings.h"

#include "ui/live_plot.h"
#include "ui/readout.h"

namespace cvpos {
namespace {

using testing::Reading;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Turns measurements built by hand into the readout's lines, the latency figure and the plot's
// values, and compares them with fixed results. ReadoutLines, LatencyText and SampleOf do the
// conversion without a widget; the tests of Readout and LivePlot then check what the widgets make
// of it. Time points are passed in as arguments, so ages and the plot's 30 s span are tested
// without waiting.
Measurement Marker(bool seen, std::optional<Clock::time_point> lastSeen) {
  Measurement m;
  m.mode = Mode::Marker;
  MarkerReading k;
  k.id = 7;
  k.size = 15.5;
  k.dictionary = "5x5_100";
  k.seen = seen;
  k.x = 12.34;
  k.y = -4.0;
  k.z = 85.25;
  k.roll = 1.2;
  k.pitch = -0.04;
  k.yaw = 179.96;
  k.lastSeen = lastSeen;
  m.marker = k;
  return m;
}

TEST(Readout, TextsForMeasurements) {
  const Clock::time_point now = Clock::now();
  TrackerReading lost = Reading("CSRT", 1, 2, 3);
  lost.error = true;
  TrackerReading jumped = Reading("CSRT", 30, 40, 2);
  jumped.warning = true;
  TrackerReading starting = Reading("CSRT", 0, 0, 0);
  // Tells a tracker that has not updated yet from one that failed: it reads "starting", though it
  // gives the combined line no values either.
  starting.everUpdated = false;
  Measurement dark = testing::TrackingOf({Reading("CSRT", 1, 2, 3)});
  // The tracker's values stay in the measurement, so the case shows that a missing picture
  // outranks them.
  dark.noPicture = true;
  // In the combined row dx is (10 + 20 + 30) / 3 = 20.0 and dy (20 + 40 + 40) / 3 = 33.3, so a
  // tracker that jumped still counts. dz leaves MOSSE out: (4 + 2) / 2 = 3.0. With MOSSE alone
  // there is no dz to combine, hence "--".
  const struct {
    const char* what;
    Measurement m;
    std::vector<std::string> lines;
  } cases[] = {
      {"idle", Measurement(), {"idle: nothing is measured"}},
      {"idle without a picture",
       [] {
         Measurement m;
         m.noPicture = true;
         return m;
       }(),
       {"idle: nothing is measured"}},
      {"no picture", dark, {"no camera picture"}},
      {"no tracker", testing::TrackingOf({}), {"tracking: no tracker running"}},
      {"one lost of two",
       testing::TrackingOf({Reading("MEDIANFLOW", -12.3, 4, 0.5), lost}),
       {"Tr.1  dx  -12.3  dy    4.0  dz    0.5 px", "Tr.2  lost",
        "all   dx  -12.3  dy    4.0  dz    0.5 px"}},
      {"MOSSE gives no dz",
       testing::TrackingOf({Reading("MOSSE", 2, -2, 7)}),
       {"Tr.1  dx    2.0  dy   -2.0  dz    7.0 px", "all   dx    2.0  dy   -2.0  dz     -- px"}},
      {"combined over the healthy, dz without MOSSE",
       testing::TrackingOf({Reading("CSRT", 10, 20, 4), Reading("MOSSE", 20, 40, 100), jumped}),
       {"Tr.1  dx   10.0  dy   20.0  dz    4.0 px", "Tr.2  dx   20.0  dy   40.0  dz  100.0 px",
        "Tr.3  dx   30.0  dy   40.0  dz    2.0 px  jumped",
        "all   dx   20.0  dy   33.3  dz    3.0 px"}},
      {"all lost",
       testing::TrackingOf({lost, starting}),
       {"Tr.1  lost", "Tr.2  starting", "all   trackers lost"}},
      {"marker seen",
       Marker(true, now),
       {"marker 7  x   12.3  y   -4.0  z   85.2 cm",
        "roll    1.2\xC2\xB0  pitch   -0.0\xC2\xB0  yaw  180.0\xC2\xB0",
        "marker 7, 15.5 cm, 5x5_100"}},
      {"marker gone",
       Marker(false, now - milliseconds(3420)),
       {"marker 7 not in view for 3.4 s", "marker 7, 15.5 cm, 5x5_100"}},
      {"marker never seen",
       Marker(false, std::nullopt),
       {"marker 7 not in view yet", "marker 7, 15.5 cm, 5x5_100"}},
  };
  // The rows were built from the same now, so the age is exact: 3420 ms reads as 3.4 s whatever
  // time the test takes.
  for (const auto& c : cases) EXPECT_EQ(ReadoutLines(c.m, now), c.lines) << c.what;
}

TEST(Readout, WidgetShowsTheLinesAndKeepsItsHeight) {
  Readout r;
  const int height = r.height();
  r.UpdateReadout(testing::TrackingOf({Reading("CSRT", 1, 2, 3), Reading("CSRT", 1, 2, 3),
                                       Reading("CSRT", 1, 2, 3)}),
                  Clock::now());
  // Three trackers and the combined line are four lines, hence three line breaks.
  EXPECT_EQ(r.text().count('\n'), 3);
  // The height must hold for one line as well as for four, or the widgets around it would move
  // when the mode changes.
  EXPECT_EQ(r.height(), height);
  r.UpdateReadout(Measurement(), Clock::now());
  EXPECT_EQ(r.text(), "idle: nothing is measured");
}

TEST(Readout, ScreenReadersReadTheValueNotTheWidgetsName) {
  Readout r;
  r.setAccessibleDescription("readout");
  r.UpdateReadout(Marker(true, Clock::now()), Clock::now());
  // Qt keeps and owns this interface, so the test must not delete it.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&r);
  ASSERT_NE(a, nullptr);
  const QString name = a->text(QAccessible::Name);
  EXPECT_TRUE(name.contains("marker 7  x   12.3")) << name.toStdString();
  EXPECT_TRUE(name.contains("marker 7, 15.5 cm, 5x5_100")) << name.toStdString();
  EXPECT_FALSE(name.contains('\n')) << "lines are read as one text";
  EXPECT_EQ(a->text(QAccessible::Description), "readout");
  // The name follows the value.
  r.UpdateReadout(Measurement(), Clock::now());
  // Read through the interface fetched earlier: the name is worked out when asked for, not stored
  // at the first query.
  EXPECT_EQ(a->text(QAccessible::Name), "Measurement: idle: nothing is measured");
}

TEST(Readout, LatencyFromCaptureToTheWindowOnlyForAMeasuredFrame) {
  const Clock::time_point t0 = Clock::now();
  Measurement m = testing::TrackingOf({Reading("CSRT", 1, 2, 3)});
  m.frame = 12;
  m.captured = t0;
  m.measured = t0 + std::chrono::microseconds(9000);
  m.published = t0 + std::chrono::microseconds(12400);
  // Counts from captured to published, 12400 microseconds, shown as 12 ms; the 9000 of measured
  // does not enter the figure.
  EXPECT_EQ(LatencyText(m), "latency 12 ms");
  Readout r;
  r.UpdateReadout(m, Clock::now());
  EXPECT_EQ(r.latencyShown(), "latency 12 ms");
  EXPECT_EQ(r.text().count('\n'), 1) << "the figure does not take a line of the readout";

  Measurement outage = m;
  outage.noPicture = true;
  Measurement started = m;
  // A default time point means that no measurement has been made for this frame, so there is no
  // latency to tell.
  started.measured = {};
  for (const Measurement& none : {outage, started, Measurement()}) EXPECT_EQ(LatencyText(none), "");
  r.UpdateReadout(outage, Clock::now());
  EXPECT_EQ(r.latencyShown(), "");
}

TEST(PlotSample, ValuesOfTheModeAndNoneWithoutAMeasurement) {
  PlotSample t =
      SampleOf(testing::TrackingOf({Reading("CSRT", 10, 20, 4), Reading("MOSSE", 20, 40, 100)}));
  EXPECT_EQ(t.mode, Mode::Tracking);
  // Means over both trackers: (10 + 20) / 2 = 15 and (20 + 40) / 2 = 30. dz is 4 from CSRT alone,
  // and the fourth value stays empty because tracking has only three.
  EXPECT_EQ(t.values[0], 15.0);
  EXPECT_EQ(t.values[1], 30.0);
  EXPECT_EQ(t.values[2], 4.0);
  EXPECT_FALSE(t.values[3]);

  PlotSample k = SampleOf(Marker(true, Clock::now()));
  // The plot takes the values unrounded, where the readout shows 12.3 and 180.0.
  EXPECT_EQ(k.values[0], 12.34);
  EXPECT_EQ(k.values[5], 179.96);

  // Three ways to have no values: a marker out of view, idle, and a marker still flagged as seen
  // while the picture is missing.
  for (const Measurement& none : {Marker(false, Clock::now()), Measurement(), [] {
                                    Measurement m = Marker(true, Clock::now());
                                    m.noPicture = true;
                                    return m;
                                  }()}) {
    PlotSample s = SampleOf(none);
    for (const auto& v : s.values) EXPECT_FALSE(v);
  }
}

TEST(LivePlot, GapsBreakTheLinesAndOldPointsLeave) {
  LivePlot plot;
  const Clock::time_point t0 = Clock::now();
  PlotSample on = SampleOf(testing::TrackingOf({Reading("CSRT", 1, 2, 3)}));
  PlotSample off;  // idle: nothing measured
  off.mode = Mode::Idle;
  const int legends = plot.seriesCount();
  // One series per value is there before any point, so the later counts are taken relative to it.
  EXPECT_EQ(legends, 3);
  plot.Append(on, t0);
  plot.Append(on, t0 + milliseconds(200));
  EXPECT_EQ(plot.seriesCount(), legends + 3);
  plot.Append(off, t0 + milliseconds(400));
  plot.Append(on, t0 + milliseconds(600));
  plot.Append(on, t0 + milliseconds(800));
  EXPECT_EQ(plot.seriesCount(), legends + 6) << "a gap starts a new stretch per value";
  // Four samples with three values each; the idle sample adds no point.
  EXPECT_EQ(plot.appended(), 12);
  // 40 s later only the last 30 s remain: the first stretches are gone.
  for (int i = 1; i <= 200; ++i) plot.Append(on, t0 + milliseconds(800 + 200 * i));
  // The last sample lies at 40.8 s, so points before 10.8 s leave. The stretch begun at 600 ms
  // goes on through the new samples and loses only its old points, which leaves one stretch per
  // value.
  EXPECT_EQ(plot.seriesCount(), legends + 3);
}

TEST(LivePlot, StretchesStayBoundedAndMarkerModeHasSixValues) {
  LivePlot plot;
  const Clock::time_point t0 = Clock::now();
  PlotSample on = SampleOf(Marker(true, t0));
  PlotSample off = SampleOf(Marker(false, t0));
  // Every other sample is a gap, so each value gets 50 stretches of one point. They span under 10
  // s, so it is the limit on stretches and not their age that removes the surplus.
  for (int i = 0; i < 100; ++i) plot.Append(i % 2 ? off : on, t0 + milliseconds(100 * i));
  EXPECT_EQ(plot.mode(), Mode::Marker);
  EXPECT_EQ(plot.seriesCount(), 6 + 6 * LivePlot::kMaxStretches);
  plot.Clear();
  // Clear takes the stretches away but keeps the six series of marker mode.
  EXPECT_EQ(plot.seriesCount(), 6);
}

}  // namespace
}  // namespace cvpos
