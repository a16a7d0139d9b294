/*
 * Turns one Measurement into text lines, a latency note and plot values, and shows the first two
 * in a label. The free functions only compute from their arguments: ReadoutLines chooses by mode
 * between tracker and marker lines, and CombineReadings serves both the "all" line and the plot,
 * so the two agree. Readout::UpdateReadout joins the lines and passes them to ShowText, which also
 * keeps the accessible name in step. Values that were not measured stay unset optionals and are
 * not turned into zeros.
 */
#include "ui/readout.h"

#include <charconv>

#include <QFontDatabase>

#include "util/numbers.h"

namespace cvpos {

namespace {

// Written as UTF-8 bytes, so it does not depend on the encoding of the source file; UpdateReadout
// converts the whole text from UTF-8.
constexpr const char* kDegree = "\xC2\xB0";

// One decimal, right-aligned in `width` characters; independent of the locale.
std::string Fixed(double v, int width) {
  // A number too long for the buffer, such as 1e300, becomes "?". In width 7, -12.34 gives two
  // blanks and "-12.3"; a longer result is not cut, so it shifts the columns.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string Offsets(const std::optional<double>& dx, const std::optional<double>& dy,
                    const std::optional<double>& dz) {
  // The dashes are padded to the same 7 characters as a number, so a missing value does not move
  // its neighbours.
  auto one = [](const char* name, const std::optional<double>& v) {
    return std::string(name) + (v ? Fixed(*v, 7) : std::string("     --"));
  };
  return one("dx", dx) + "  " + one("dy", dy) + "  " + one("dz", dz) + " px";
}

bool Healthy(const TrackerReading& t) {
  return t.running && !t.error;
}

std::vector<std::string> TrackingLines(const Measurement& m) {
  if (m.trackers.empty()) return {"tracking: no tracker running"};
  std::vector<std::string> out;
  // Three trackers at most have a name ("Tr.1" to "Tr.3"), as in the status lines and lamps.
  for (size_t i = 0; i < m.trackers.size() && i < 3; ++i) {
    const TrackerReading& t = m.trackers[i];
    std::string name = "Tr." + std::to_string(i + 1) + "  ";
    // The order decides: a tracker with an error reads "lost" even if it has also stopped, and
    // offsets are shown only once none of the earlier states applies.
    if (t.error) {
      out.push_back(name + "lost");
    } else if (!t.running) {
      out.push_back(name + "stopped");
    } else if (!t.everUpdated) {
      out.push_back(name + "starting");
    } else {
      out.push_back(name + Offsets(t.dx, t.dy, t.dz) + (t.warning ? "  jumped" : ""));
    }
  }
  // Combines all trackers, not just the three that get a line of their own.
  CombinedReading all = CombineReadings(m.trackers);
  if (!all.dx) {
    out.push_back("all   trackers lost");
  } else {
    // dz can be missing here while dx and dy are set, when all trackers that count are of the kind
    // "MOSSE"; it then shows as dashes.
    out.push_back("all   " + Offsets(all.dx, all.dy, all.dz));
  }
  return out;
}

std::vector<std::string> MarkerLines(const Measurement& m,
                                     std::chrono::steady_clock::time_point now) {
  if (!m.marker) return {"marker: starting"};
  const MarkerReading& k = *m.marker;
  // A target named "marker" is a single marker and is shown by its id; any other target goes by
  // its own name and gets a line on how many of its markers were used.
  const bool single = k.target == "marker";
  const std::string name = single ? "marker " + std::to_string(k.id) : k.target;
  // What the estimator works with, so an entry that was not taken as meant shows at once.
  std::string inUse = "marker " + std::to_string(k.id) + ", " + FormatShortest(k.size) + " cm";
  if (!k.dictionary.empty()) inUse += ", " + k.dictionary;
  if (!k.seen) {
    // No time of last sight means the marker has not been seen so far, so there is no duration to
    // give.
    if (!k.lastSeen) return {name + " not in view yet", inUse};
    double gone = std::chrono::duration<double>(now - *k.lastSeen).count();
    // `now` can lie before the last sight, which would give a negative time; that shows as 0.0.
    // Width 0 means no padding, so 3.44 s reads "3.4 s".
    return {name + " not in view for " + Fixed(gone < 0 ? 0.0 : gone, 0) + " s", inUse};
  }
  std::vector<std::string> lines = {
      (single ? name : std::string("target")) + "  x" + Fixed(k.x, 7) + "  y" + Fixed(k.y, 7) +
          "  z" + Fixed(k.z, 7) + " cm",
      "roll" + Fixed(k.roll, 7) + kDegree + "  pitch" + Fixed(k.pitch, 7) + kDegree + "  yaw" +
          Fixed(k.yaw, 7) + kDegree};
  if (!single) {
    std::string used = name + ": " + std::to_string(k.markersUsed) + " of " +
                       std::to_string(k.targetMarkers) + " markers used";
    if (k.markersLeftOut > 0) used += ", " + std::to_string(k.markersLeftOut) + " left out";
    lines.push_back(used);
  }
  if (k.originSetAt) lines.push_back("relative to the origin set " + *k.originSetAt);
  lines.push_back(inUse);
  return lines;
}

}  // namespace

// dz has its own count because fewer trackers may feed it. With dx 2 and 4, the second from
// "MOSSE", dx becomes 3 while dz is the first tracker's alone. Trackers without an update yet are
// left out, as their zeros would pull the mean down.
CombinedReading CombineReadings(const std::vector<TrackerReading>& trackers) {
  double sx = 0, sy = 0, sz = 0;
  int n = 0, nz = 0;
  for (const TrackerReading& t : trackers) {
    if (!Healthy(t) || !t.everUpdated) continue;
    sx += t.dx;
    sy += t.dy;
    ++n;
    // MOSSE keeps the box size, so its dz says nothing.
    if (t.kind != "MOSSE") {
      sz += t.dz;
      ++nz;
    }
  }
  CombinedReading out;
  if (n > 0) {
    out.dx = sx / n;
    out.dy = sy / n;
  }
  if (nz > 0) out.dz = sz / nz;
  return out;
}

std::vector<std::string> ReadoutLines(const Measurement& m,
                                      std::chrono::steady_clock::time_point now) {
  // Idle measures nothing, picture or not (the camera label beside the list tells about the
  // camera); a running mode without a picture has nothing new to show.
  if (m.mode == Mode::Idle) return {"idle: nothing is measured"};
  if (m.noPicture) return {"no camera picture"};
  if (m.mode == Mode::Tracking) return TrackingLines(m);
  return MarkerLines(m, now);
}

std::string LatencyText(const Measurement& m) {
  // A publish time at the clock's epoch counts as not set, and a latency worked out from it would
  // be meaningless.
  if (m.mode == Mode::Idle || !IsMeasured(m) || m.published.time_since_epoch().count() == 0) {
    return "";
  }
  std::optional<double> ms = LatencyMs(m, m.published);
  // A negative latency is no usable figure, so the note stays empty.
  if (!ms || *ms < 0) return "";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, *ms, std::chars_format::fixed, 0);
  if (r.ec != std::errc()) return "";
  return "latency " + std::string(buf, r.ptr) + " ms";
}

// Idle, a missing picture or an unseen marker leaves all six values unset; tracking leaves the
// last three unset.
PlotSample SampleOf(const Measurement& m) {
  PlotSample s;
  s.mode = m.mode;
  if (m.noPicture) return s;
  if (m.mode == Mode::Tracking) {
    CombinedReading all = CombineReadings(m.trackers);
    s.values = {all.dx, all.dy, all.dz, std::nullopt, std::nullopt, std::nullopt};
  } else if (m.mode == Mode::Marker && m.marker && m.marker->seen) {
    const MarkerReading& k = *m.marker;
    s.values = {k.x, k.y, k.z, k.roll, k.pitch, k.yaw};
  }
  return s;
}

Readout::Readout(QWidget* parent) : QLabel(parent) {
  // Fixed-width figures keep the columns still while the numbers change.
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(f.pointSizeF() * 1.25);
  f.setBold(true);
  setFont(f);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setMargin(2);
  // The height is fixed for kLines lines plus margins and frame, so the layout below does not jump
  // when the number of lines changes. With a line spacing of 20 and a frame of 1 it is 80 + 4 + 2
  // + 2 = 88 pixels.
  setFixedHeight(fontMetrics().lineSpacing() * kLines + 2 * margin() + 2 * frameWidth() + 2);
  // Small, in the top right corner: a figure for whoever feeds the position to a controller,
  // not one to read at a glance.
  latency_ = new QLabel(this);
  QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  latency_->setFont(small);
  latency_->setTextFormat(Qt::PlainText);
  latency_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // The note lies on top of the readout; mouse events pass through it to the readout below.
  latency_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString Readout::latencyShown() const {
  return latency_->text();
}

void Readout::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // The width is measured on a five-digit sample, not on the current text, so the note need not be
  // placed again when its figure changes.
  const int w = latency_->fontMetrics().horizontalAdvance(QStringLiteral("latency 00000 ms"));
  latency_->setGeometry(width() - w - frameWidth() - 4, frameWidth() + 1, w,
                        latency_->fontMetrics().height());
}

void Readout::UpdateReadout(const Measurement& m, std::chrono::steady_clock::time_point now) {
  std::string text;
  for (const std::string& line : ReadoutLines(m, now)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  ShowText(QString::fromStdString(text));
  const QString note = QString::fromStdString(LatencyText(m));
  if (note != latency_->text()) latency_->setText(note);
}

void Readout::ShowText(const QString& text) {
  // The second test matters for the first call: a new label's text is already empty, so showing an
  // empty text would otherwise return without setting an accessible name.
  if (text == this->text() && !accessibleName().isEmpty()) return;
  setText(text);
  // A screen reader reads the value itself; the line breaks become pauses.
  QString spoken = text;
  spoken.replace('\n', "; ");
  setAccessibleName("Measurement: " + spoken);
}

}  // namespace cvpos
