/*
 * Joins the session to the window's extra parts. A timer on the window's thread refreshes the
 * readout, plot, camera line and list lock. Choosing a camera starts a switch in the frame loop,
 * whose answer comes back on the loop's thread and is posted to the window's, where the new source
 * is taken over or the old one kept. The pending source marks a switch under way and blocks a
 * second one until the answer arrives.
 */
#include "ui/window_feeds.h"

#include <cmath>

#include <QLineEdit>

#include "util/guard.h"
#include "sources/source_factory.h"
#include "camera/frame_loop.h"
#include "marker/aruco.h"
#include "ui/camera_list.h"

namespace cvpos {

namespace {

// The tracker set's line for a tracker whose update or drawing failed; it names none.
constexpr const char* kTrackerFaultLine = "Error update tracker";

std::string OneDecimal(double v) {
  QString s = QString::number(v, 'f', 1);
  return s.toStdString();
}

}  // namespace

std::string NameLostTrackers(const std::vector<TrackerReading>& trackers) {
  std::string names;
  int lost = 0;
  for (size_t i = 0; i < trackers.size(); ++i) {
    if (!trackers[i].error) continue;
    // lost++ is still 0 at the first failure, so only later ones get the comma. The number is the
    // position in the whole set: a lone failure at index 2 reads "Tr.3".
    names += (lost++ ? ", Tr." : "Tr.") + std::to_string(i + 1) + " (" + trackers[i].kind + ")";
  }
  if (lost == 0) return "";
  return names + (lost == 1 ? " lost its target" : " lost their target");
}

WindowFeeds::WindowFeeds(Services services, MainWindow& window, Options options)
    : QObject(&window), s_(services), window_(window), options_(std::move(options)), post_(this) {
  // Read from the member, since the parameter has been moved from.
  current_ = options_.startedSource;
  if (options_.messages) {
    window_.messages()->Attach(options_.messages);
  } else {
    s_.printer.AddLineListener(window_.messages()->Poster());
  }
  // Standard output keeps the tracker set's own line; the panel says which tracker it was.
  window_.messages()->rewrite = [this](const std::string& line) {
    if (line != kTrackerFaultLine) return std::string();
    return NameLostTrackers(s_.latest().trackers);
  };
  QComboBox* list = window_.cameraList();
  FillCameraList(list, CameraChoices(current_, ListCaptureDevices()));
  QObject::connect(list, QOverload<int>::of(&QComboBox::activated), this,
                   [this, list](int) { Choose(ChosenSource(list)); });
  // Only an editable list has a line edit; otherwise this is null.
  if (QLineEdit* typed = list->lineEdit()) {
    QObject::connect(typed, &QLineEdit::returnPressed, this,
                     [this, list] { Choose(ChosenSource(list)); });
  }
  timer_.setInterval(kPeriodMs);
  QObject::connect(&timer_, &QTimer::timeout, this,
                   [this] { Tick(std::chrono::steady_clock::now()); });
  timer_.start();
  // The first refresh comes at once instead of one period later.
  Tick(std::chrono::steady_clock::now());
}

WindowFeeds::~WindowFeeds() {
  // A switch under way still holds a poster and this object's address, so detaching comes before
  // the members are destroyed.
  post_.Detach();
}

void WindowFeeds::Tick(std::chrono::steady_clock::time_point now) {
  // If one step throws, the rest of this refresh is skipped and the timer tries again next period.
  Guarded(s_.printer, "Window", [&] {
    const Measurement& m = s_.latest();
    window_.readout()->UpdateReadout(m, now);
    // A hidden plot is fed nothing.
    if (window_.plotShown()->isChecked()) window_.plot()->Append(SampleOf(m), now);
    window_.cameraList()->setEnabled(m.mode == Mode::Idle && pending_.empty() && !s_.busy.busy());
    const QString info = QString::fromStdString(CameraInfo());
    window_.SetCameraInfo(info);
    if (m.mode == Mode::Idle) window_.ShowLastTelegram(QString());
  });
}

std::string WindowFeeds::CameraInfo() const {
  if (!s_.frames) return "";
  const cv::Size size = s_.frames->frameSize();
  if (size.empty()) return "no picture yet";
  if (s_.frames->inOutage()) return "no picture now";
  std::string out = std::to_string(size.width) + "x" + std::to_string(size.height);
  const double rate = s_.frames->measuredRate();
  if (rate > 0) out += " at " + OneDecimal(rate) + " fps";
  // Asked for one thing, given another: say both.
  std::string asked;
  if (options_.cameraSize.area() > 0 && options_.cameraSize != size) {
    asked = std::to_string(options_.cameraSize.width) + "x" +
            std::to_string(options_.cameraSize.height);
  }
  // A rate within 1 fps of the request counts as met: 29.2 for 30 is not mentioned. With 1920x1080
  // at 30 asked and 1280x720 at 15 measured, the line reads "1280x720 at 15.0 fps (asked 1920x1080
  // at 30.0 fps)".
  if (options_.cameraFps > 0 && rate > 0 && std::abs(rate - options_.cameraFps) > 1.0) {
    asked += (asked.empty() ? "" : " at ") + OneDecimal(options_.cameraFps) + " fps";
  }
  if (!asked.empty()) out += " (asked " + asked + ")";
  return out;
}

void WindowFeeds::Choose(const std::string& source) {
  Guarded(s_.printer, "Camera Source", [&] {
    // Picking the running source again, or a repeated signal for the one being opened, ends here
    // without a message.
    if (source.empty() || source == current_ || source == pending_) return;
    QComboBox* list = window_.cameraList();
    if (!!s_.busy.busy()) {
      // The box being drawn belongs to the frame it is drawn on: another camera's frames would
      // not fit it.
      s_.printer.Print("Camera Source: wait until the " + s_.busy.name + " has ended");
      return;
    }
    if (s_.latest().mode != Mode::Idle || !pending_.empty() || !s_.frames) {
      // The list is locked meanwhile; a choice that slipped through changes nothing.
      s_.printer.Print("Camera Source: wait until the measurement has stopped");
      return;
    }
    // Set before the switch starts, so that each Tick keeps the list locked until Switched clears
    // it.
    pending_ = source;
    list->setEnabled(false);
    s_.printer.Print("Camera: opening " + source);
    auto post = post_.Poster();
    const cv::Size size = options_.cameraSize;
    const double fps = options_.cameraFps;
    SourceOptions o;
    o.width = size.width;
    o.height = size.height;
    o.fps = fps;
    // The opener holds copies of the source and options, so it does not depend on this call's
    // variables or on this object. The reason text is copied too before it crosses threads.
    s_.frames->Switch([source, o] { return OpenFrameSource(source, o); }, source,
                        [this, post, source](bool ok, const std::string& why) {
                          // The frame loop's thread: the answer goes to the window's.
                          post([this, source, ok, why] { Switched(source, ok, why); });
                        });
  });
}

void WindowFeeds::Switched(const std::string& source, bool ok, const std::string& why) {
  Guarded(s_.printer, "Camera Source", [&] {
    // Cleared on success and failure alike; otherwise the list would stay locked.
    pending_.clear();
    QComboBox* list = window_.cameraList();
    if (ok) {
      current_ = source;
      // Marker mode on the demo scene may read its installed calibration; a camera never.
      SetDemoCalibrationFolder(IsDemoSourceText(source) ? kDemoCalibrationFolder : "");
      s_.printer.Print("Camera: showing " + source);
    } else {
      s_.printer.Print("Camera: cannot switch to " + source + " (" + why + "); " + current_ + " stays");
    }
    // The list names what runs.
    for (int i = 0; i < list->count(); ++i) {
      if (list->itemData(i).toString().toStdString() == current_) {
        // Setting the index in code does not emit activated, so this does not start another
        // switch.
        list->setCurrentIndex(i);
        break;
      }
      // Reached on the last entry without a match, as for a typed source that the list lacks.
      if (i + 1 == list->count()) list->setEditText(QString::fromStdString(current_));
    }
    list->setEnabled(s_.latest().mode == Mode::Idle && !s_.busy.busy());
  });
}

}  // namespace cvpos
