#include "ui/calibration_window.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include "util/guard.h"
#include "util/numbers.h"
#include "calibration/calibration_file.h"
#include "calibration/calibration_run.h"
#include "calibration/picture_capture.h"
#include "calibration/previous_calibration.h"
#include "calibration/view_errors.h"
#include "camera/frame_loop.h"

namespace cvpos {

namespace fs = std::filesystem;

namespace {

// The window whose run is going; the calibration files take one run at a time. GUI thread only.
CalibrationWindow* g_runningWindow = nullptr;
// The window "Calibrate" opened last; a second press brings it to the front.
QPointer<CalibrationWindow> g_openWindow;

const char kWaitForRun[] = ": wait until the calibration run has ended";
const char kBoardFound[] = "board found";
const char kNoBoard[] = "no board";
// A picture list line keeps its file name here (Qt::UserRole is the line's kind elsewhere).
constexpr int kNameRole = Qt::UserRole + 1;

// Runs `fn` on the window's thread once the event loop gets to it; dropped when the window is
// gone by then.
template <typename Fn>
void PostTo(CalibrationWindow* w, Fn fn) {
  QPointer<CalibrationWindow> guard(w);
  QMetaObject::invokeMethod(
      w,
      [guard, fn = std::move(fn)] {
        if (guard) fn(guard.data());
      },
      Qt::QueuedConnection);
}

std::string FileName(const std::string& path) {
  return fs::path(path).filename().string();
}

}  // namespace

AutoCaptureSettings WindowAutoCaptureSettings() {
  AutoCaptureSettings s;
  // The live search runs a few times a second, not at every preview frame.
  s.steadyDetections = 3;
  s.maxMotionPx = 4.0;
  s.minDistance = 0.04;
  return s;
}

// Shows the preview picture at its own size, sharing its pixels (no copy per frame), with the
// corners of the live board search drawn over it.
class PreviewLabel : public QLabel {
 public:
  explicit PreviewLabel(QWidget* parent) : QLabel(parent) {}

  void SetPicture(const cv::Mat& rgb) {
    CV_Assert(rgb.type() == CV_8UC3);
    pixels_ = rgb;
    image_ = QImage(pixels_.data, pixels_.cols, pixels_.rows, static_cast<int>(pixels_.step),
                    QImage::Format_RGB888);
    if (size() != image_.size()) setFixedSize(image_.size());
    update();
  }

  void SetCorners(std::vector<cv::Point2f> corners) {
    corners_ = std::move(corners);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), image_);
    if (corners_.empty()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 220, 0), 2));
    for (size_t i = 1; i < corners_.size(); ++i) {
      p.drawLine(QPointF(corners_[i - 1].x, corners_[i - 1].y),
                 QPointF(corners_[i].x, corners_[i].y));
    }
    p.setPen(QPen(QColor(255, 40, 40), 2));
    for (const cv::Point2f& c : corners_) p.drawEllipse(QPointF(c.x, c.y), 3.0, 3.0);
  }

 private:
  cv::Mat pixels_;
  QImage image_;
  std::vector<cv::Point2f> corners_;
};

CalibrationWindow::CalibrationWindow(App& app, QWidget* parent)
    // A tool window of the main window stays above it.
    : QWidget(parent, parent ? Qt::Tool : Qt::Window),
      app_(app),
      decider_(cv::Size(6, 9), WindowAutoCaptureSettings()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("Top");
  setWindowTitle("Calibrate");

  SettingsReading reading = ReadCalibrationSettings(app_.args);
  CalibrationSettings s = reading.error.empty() ? reading.settings : CalibrationSettings{};
  folder_ = s.workingFolder;
  imageType_ = s.imageType;
  pattern_ = PatternSize(s);
  criteria_ = RefinementCriteria(s);
  decider_ = AutoCapture(pattern_, WindowAutoCaptureSettings());

  grid_ = new QGridLayout(this);
  MakeButton("start_cam_cal_btn", "Start Camera", 0, 10, [this] { Start_cam_cal(); });
  MakeButton("exit_top_btn", "Exit", 4, 0, [this] { close(); });
  frame_Cal_ = new QGroupBox("Camera", this);
  Name(frame_Cal_, "frame_Cal");
  auto* inner = new QGridLayout(frame_Cal_);
  inner->setContentsMargins(5, 5, 5, 5);
  // Room for the preview from the start, so the window opens at its working size.
  // (margins, frame and title included).
  frame_Cal_->setMinimumSize(kPreviewRoomWidth + 20, kPreviewRoomHeight + 40);
  grid_->addWidget(frame_Cal_, 0, 2, 8, 1, Qt::AlignCenter);
  // The same for the buttons and lines "Start Camera" makes in column 0 and rows 8 to 11.
  {
    QPushButton button("Start Calibrate");
    QLabel line("Need 25 or more pictures:");
    grid_->setColumnMinimumWidth(0, std::max(200, button.sizeHint().width() + 40));
    grid_->setRowMinimumHeight(8, button.sizeHint().height());
    for (int row = 9; row <= 11; ++row) grid_->setRowMinimumHeight(row, line.sizeHint().height());
  }
  // Column 1 holds only the lines spanning columns 0 to 2; taken from the start, its spacing
  // is there from the start too.
  auto* column1 = new QWidget(this);
  column1->setFixedSize(0, 0);
  grid_->addWidget(column1, 0, 1);
  MakeGuidePanel();

  QPointer<CalibrationWindow> self(this);
  search_ =
      std::make_unique<PictureSearch>(pattern_, criteria_, [self](const PictureSearchResult& r) {
        if (self) PostTo(self.data(), [r](CalibrationWindow* w) { w->OnPictureSearched(r); });
      });
  RefreshPictures();
}

void CalibrationWindow::Name(QWidget* w, const char* name) {
  w->setObjectName(name);
  w->setAccessibleDescription(name);
  widgets_[name] = w;
}

void CalibrationWindow::MakeGuidePanel() {
  panel_ = new QWidget(this);
  auto* box = new QVBoxLayout(panel_);
  box->setContentsMargins(0, 0, 0, 0);
  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, panel_);
    l->setTextFormat(Qt::PlainText);
    Name(l, name);
    return l;
  };
  boardState_ = label("board_state", "");
  box->addWidget(boardState_);
  autoCapture_ = new QCheckBox("Take pictures by itself", panel_);
  Name(autoCapture_, "auto_capture");
  autoCapture_->setEnabled(false);
  connect(autoCapture_, &QCheckBox::toggled, this, [this](bool) { decider_.Reset(); });
  box->addWidget(autoCapture_);

  auto* coverage = new QGroupBox("Coverage", panel_);
  Name(coverage, "coverage");
  auto* cgrid = new QGridLayout(coverage);
  static const char* const kBarNames[] = {"coverage_x", "coverage_y", "coverage_size",
                                          "coverage_skew"};
  for (int i = 0; i < 4; ++i) {
    auto* l = new QLabel(QString::fromStdString(kParameterNames[i]), coverage);
    cgrid->addWidget(l, i, 0);
    bars_[i] = new QProgressBar(coverage);
    bars_[i]->setRange(0, 100);
    bars_[i]->setValue(0);
    Name(bars_[i], kBarNames[i]);
    cgrid->addWidget(bars_[i], i, 1);
  }
  coverageCount_ = new QLabel(coverage);
  Name(coverageCount_, "coverage_count");
  cgrid->addWidget(coverageCount_, 4, 0, 1, 2);
  box->addWidget(coverage);

  pictureList_ = new QListWidget(panel_);
  Name(pictureList_, "picture_list");
  pictureList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pictureList_->setUniformItemSizes(true);
  pictureList_->setSortingEnabled(true);
  pictureList_->setMinimumHeight(150);
  box->addWidget(pictureList_, 1);
  removePicture_ =
      MakePanelButton("remove_picture", "Remove picture", [this] { RemoveSelectedPictures(); });
  box->addWidget(removePicture_);

  result_ = label("calib_result", "");
  result_->setWordWrap(true);
  result_->setMinimumWidth(300);
  box->addWidget(result_);
  undistortPreview_ = new QCheckBox("Undistorted preview", panel_);
  Name(undistortPreview_, "undistort_preview");
  undistortPreview_->setEnabled(false);
  box->addWidget(undistortPreview_);
  restorePrevious_ = MakePanelButton("restore_previous", "Restore previous",
                                     [this] { RestorePreviousCalibration(); });
  box->addWidget(restorePrevious_);
  grid_->addWidget(panel_, 0, 3, 12, 1);
  ShowCoverage();
  UpdateGuideButtons();
}

QLabel* CalibrationWindow::MakeLabel(const char* name, const QString& text, int row, int col,
                                     int colSpan) {
  auto* l = new QLabel(text, this);
  l->setTextFormat(Qt::PlainText);  // file names and OpenCV texts are never markup
  Name(l, name);
  grid_->addWidget(l, row, col, 1, colSpan, Qt::AlignCenter);
  return l;
}

QPushButton* CalibrationWindow::MakeButton(const char* name, const QString& text, int row, int padX,
                                           std::function<void()> body) {
  auto* b = new QPushButton(text, this);
  Name(b, name);
  if (padX > 0) {
    b->setProperty("padX", padX);
    b->setStyleSheet(QString("QPushButton { padding: 0px %1px; }").arg(padX));
  }
  grid_->addWidget(b, row, 0, Qt::AlignCenter);
  App* app = &app_;
  std::string where = text.toStdString();
  connect(b, &QPushButton::clicked, this, [app, body = std::move(body), where] {
    // A region selection lets events through while it waits for the operator.
    if (!app->busy.empty()) {
      app->Print(where + ": wait until the " + app->busy + " has ended");
      return;
    }
    Guarded(*app, where.c_str(), body);
  });
  return b;
}

QPushButton* CalibrationWindow::MakePanelButton(const char* name, const QString& text,
                                                std::function<void()> body) {
  auto* b = new QPushButton(text, panel_);
  Name(b, name);
  App* app = &app_;
  std::string where = text.toStdString();
  connect(b, &QPushButton::clicked, this,
          [app, body = std::move(body), where] { Guarded(*app, where.c_str(), body); });
  return b;
}

QWidget* CalibrationWindow::Widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

CalibrationWindow::~CalibrationWindow() {
  // Only a direct delete gets here during a run (a close waits for the worker): stop it and
  // wait, so nothing outlives the window.
  job_.reset();
  watch_.reset();
  search_.reset();
  if (g_runningWindow == this) g_runningWindow = nullptr;
}

void CalibrationWindow::closeEvent(QCloseEvent* e) {
  if (job_) {
    // Out of sight at once; gone when the worker has stopped (it writes nothing now).
    job_->Cancel();
    closeAfterRun_ = true;
    hide();
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

void CalibrationWindow::Start_cam_cal() {
  if (cameraStarted_) return;
  if (!app_.frames || !app_.frames->isOpened()) {
    // The window stays as it opened, so the operator can try again once the camera is back.
    app_.Print("Cannot open camera");
    return;
  }
  cameraStarted_ = true;
  Widget("start_cam_cal_btn")->setEnabled(false);
  Cal_label_ = new PreviewLabel(frame_Cal_);
  Name(Cal_label_, "Cal_label");
  static_cast<QGridLayout*>(frame_Cal_->layout())->addWidget(Cal_label_, 0, 0);
  MakeButton("Take_Pic_Button", "Take Picture", 1, 0, [this] { take_pic(); });
  MakeButton("Start_Cal_btn", "Start Calibrate", 2, 0, [this] { Start_Calib(); });
  MakeLabel("Ant_pic_lab", "Need 25 or more pictures:", 9, 0, 3);
  frame_num = 0;
  MakeLabel("Ant_pic_err_lab1", "", 10, 0, 3);
  MakeLabel("Ant_pic_err_lab2", "", 11, 0, 3);
  MakeLabel("label_Error", "Total error: ", 5, 0);
  MakeLabel("Error_status", "Error Status: ", 6, 0);
  progress_ = MakeLabel("calib_progress", "", 7, 0);
  cancel_ = MakeButton("calib_cancel", "Cancel", 8, 0, [this] { CancelRun(); });
  cancel_->setEnabled(false);
  boardState_->setText(kNoBoard);
  autoCapture_->setEnabled(true);
  QPointer<CalibrationWindow> self(this);
  watch_ = std::make_unique<BoardWatch>(pattern_, [self](const BoardSighting& s) {
    if (self) PostTo(self.data(), [s](CalibrationWindow* w) { w->OnSighting(s); });
  });
  show_frames();
  Pic_taken();
  // A camera larger than the room kept for it widens the window rather than squeezing it.
  if (isVisible()) resize(size().expandedTo(sizeHint()));
}

void CalibrationWindow::ShowPreview() {
  if (imgtk.empty()) return;
  if (undistortPreview_->isChecked() && undistort_) {
    try {
      cv::Mat shown = undistort_->Apply(imgtk);  // a new buffer: imgtk stays the camera's
      Cal_label_->SetPicture(shown);
      Cal_label_->SetCorners({});
      return;
    } catch (const cv::Exception& e) {
      // A calibration of another picture size: show the camera as it is.
      app_.Print(std::string("Undistorted preview: ") + e.what());
      undistortPreview_->setChecked(false);
    }
  }
  Cal_label_->SetPicture(imgtk);
}

void CalibrationWindow::show_frames() {
  if (closeAfterRun_) return;  // closed; only the worker keeps the window for a moment
  Guarded(app_, "show_frames", [this] {
    if (++previewsSinceListing_ >= kListingEveryPreviews) {
      previewsSinceListing_ = 0;
      RefreshPictures();
      UpdateGuideButtons();  // another window's run, or files changed by hand
    }
    // During a run the label shows the boards the run finds.
    if (job_) return;
    // No new picture (none yet, the one shown, or the camera in an outage) keeps the last one
    // and the counter; the frame loop reports outages itself.
    FramePtr frame = app_.frames ? app_.frames->Latest() : nullptr;
    if (!frame || frame->number == shownNumber || app_.frames->inOutage()) return;
    cv::Mat rgb;  // a new buffer: the label keeps showing the previous one until now
    cv::cvtColor(frame->image, rgb, cv::COLOR_BGR2RGB);
    imgtk = rgb;
    shownNumber = frame->number;
    ShowPreview();
    frame_num += 1.0;
    if (watch_ && frame->number != offeredNumber_) {
      offeredNumber_ = frame->number;
      watch_->Offer(frame);
    }
  });
  QPointer<CalibrationWindow> self(this);
  app_.sched.ScheduleOnce(kPreviewPeriodMs, [self] {
    if (self) self->show_frames();
  });
}

void CalibrationWindow::OnSighting(const BoardSighting& s) {
  Guarded(app_, "Board search", [&] {
    if (!cameraStarted_ || closeAfterRun_) return;
    sighting_ = s;
    boardState_->setText(s.corners.empty() ? kNoBoard : kBoardFound);
    if (job_) return;  // the preview shows the run's boards
    if (!(undistortPreview_->isChecked() && undistort_)) Cal_label_->SetCorners(s.corners);
    if (!autoCapture_->isChecked()) return;
    CaptureDecision d = decider_.Consider(s.corners, s.picture, coverage_);
    if (d.verdict == CaptureVerdict::Take) take_pic();
  });
}

void CalibrationWindow::take_pic() {
  if (job_) {
    // The preview shows the run's boards, not the camera: nothing to take a picture of.
    app_.Print(std::string("Take Picture") + kWaitForRun);
    return;
  }
  // Only a picture the camera has just given is worth a file; anything else would repeat one.
  std::string stale;
  if (shownNumber == 0 || imgtk.empty()) {
    stale = "no camera picture yet";
  } else if (app_.frames && app_.frames->inOutage()) {
    stale = "the camera gives no pictures";
  } else if (shownNumber == savedNumber_) {
    stale = "no new camera picture since the last one saved";
  }
  if (!stale.empty()) {
    app_.Print("Take Picture: nothing saved: " + stale);
    return;
  }
  std::string path, error;
  if (SaveNewPngPicture(kPictureFolder, static_cast<long>(frame_num), imgtk, &path, &error)) {
    savedNumber_ = shownNumber;
    // Counted in the coverage at once with the live search's corners; the search of the file
    // confirms them shortly.
    if (!sighting_.corners.empty() && sighting_.picture == cv::Size(imgtk.cols, imgtk.rows)) {
      Picture& p = pictures_[FileName(path)];
      try {
        p.view = ComputeViewParameters(sighting_.corners, pattern_, sighting_.picture);
      } catch (const std::invalid_argument&) {
        p.view.reset();
      }
      ShowCoverage();
    }
  } else {
    app_.Print("Take Picture: " + kPictureFolder + "/" + PictureFileName(frame_num) +
               " not saved: " + error);
  }
  Pic_taken();
}

void CalibrationWindow::Pic_taken() {
  FileCount count = CountFiles(kPictureFolder);
  if (!label_Pic_counter_) label_Pic_counter_ = MakeLabel("label_Pic_counter", "", 3, 0);
  label_Pic_counter_->setText(QString::fromStdString(PictureCountText(count, kPictureFolder)));
  RefreshPictures();
}

void CalibrationWindow::RefreshPictures() {
  PictureListing listing = ListPictureFiles(folder_, imageType_);
  std::map<std::string, std::string> now;  // name -> path
  for (const std::string& path : listing.files) {
    if (!IsResultPicturePath(path)) now[FileName(path)] = path;
  }
  bool changed = false;
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    delete it->second.item;
    it = pictures_.erase(it);
    changed = true;
  }
  for (const auto& [name, path] : now) {
    Picture& p = pictures_[name];
    if (!p.item) {
      p.item = new QListWidgetItem(pictureList_);
      p.item->setData(kNameRole, QString::fromStdString(name));
      ShowPicture(name);
      changed = true;
    }
    if (!p.queued) {
      p.queued = true;
      search_->Add(path);
    }
  }
  if (changed) ShowCoverage();
}

void CalibrationWindow::OnPictureSearched(const PictureSearchResult& r) {
  Guarded(app_, "Picture search", [&] {
    auto it = pictures_.find(FileName(r.path));
    if (it == pictures_.end()) return;  // removed meanwhile
    Picture& p = it->second;
    p.state = !r.readable ? Picture::State::Unreadable
              : r.found   ? Picture::State::Found
                          : Picture::State::NoBoard;
    p.view.reset();
    if (r.found) {
      try {
        p.view = ComputeViewParameters(r.corners, pattern_, r.picture);
      } catch (const std::invalid_argument&) {
      }
    }
    ShowPicture(it->first);
    ShowCoverage();
  });
}

void CalibrationWindow::ShowPicture(const std::string& name) {
  Picture& p = pictures_[name];
  if (!p.item) return;
  std::string text = name + ": ";
  switch (p.state) {
    case Picture::State::Searching:
      text += "searching";
      break;
    case Picture::State::Found:
      text += kBoardFound;
      break;
    case Picture::State::NoBoard:
      text += kNoBoard;
      break;
    case Picture::State::Unreadable:
      text += "not a picture";
      break;
  }
  if (p.error) text += ", error " + FormatFixed(*p.error, 4) + " px";
  p.item->setText(QString::fromStdString(text));
}

void CalibrationWindow::ShowCoverage() {
  coverage_.Clear();
  int found = 0;
  for (const auto& [name, p] : pictures_) {
    if (!p.view) continue;
    coverage_.Add(*p.view);
    ++found;
  }
  std::array<ParameterSpan, 4> spans = coverage_.Spans();
  for (int i = 0; i < 4; ++i) {
    bars_[i]->setValue(static_cast<int>(std::nearbyint(100.0 * spans[i].progress)));
  }
  coverageCount_->setText(QString::fromStdString(
      "Pictures with a board: " + std::to_string(found) + " of " + std::to_string(kMinFoundViews) +
      " needed" + (coverage_.GoodEnough() ? ", coverage good" : "")));
}

void CalibrationWindow::RemoveSelectedPictures() {
  // Any window's run may be reading the pictures.
  if (g_runningWindow) {
    app_.Print(std::string("Remove picture") + kWaitForRun);
    return;
  }
  QList<QListWidgetItem*> selected = pictureList_->selectedItems();
  if (selected.isEmpty()) {
    app_.Print("Remove picture: no picture selected");
    return;
  }
  const fs::path removed = fs::path(folder_) / kRemovedFolder;
  std::error_code ec;
  fs::create_directories(removed, ec);
  if (ec) {
    app_.Print("Remove picture: " + removed.string() + " cannot be made (" + ec.message() + ")");
    return;
  }
  for (QListWidgetItem* item : selected) {
    std::string name = item->data(kNameRole).toString().toStdString();
    fs::path from = fs::path(folder_) / name;
    fs::path to = removed / name;
    // A name removed before is kept: the newer one gets a number.
    for (int n = 2; fs::exists(to, ec); ++n) {
      to = removed / (fs::path(name).stem().string() + "-" + std::to_string(n) +
                      fs::path(name).extension().string());
    }
    fs::rename(from, to, ec);
    if (ec) {
      app_.Print("Remove picture: " + from.string() + " cannot be moved (" + ec.message() + ")");
      continue;
    }
    app_.Print("Remove picture: " + from.string() + " moved to " + to.string());
    auto it = pictures_.find(name);
    if (it != pictures_.end()) {
      delete it->second.item;
      pictures_.erase(it);
    }
  }
  ShowCoverage();
  if (label_Pic_counter_) Pic_taken();
}

void CalibrationWindow::RestorePreviousCalibration() {
  // Any window's run may be about to write the pair.
  if (g_runningWindow) {
    app_.Print(std::string("Restore previous") + kWaitForRun);
    return;
  }
  std::string error;
  if (RestorePrevious(&error)) {
    app_.Print("Restore previous: " + kCameraMatrixFile + " and " + kDistortionFile +
               " hold the earlier calibration again");
  } else {
    app_.Print("Restore previous: " + error);
  }
  UpdateGuideButtons();
}

void CalibrationWindow::UpdateGuideButtons() {
  removePicture_->setEnabled(!g_runningWindow);
  restorePrevious_->setEnabled(!g_runningWindow && HasPreviousCalibration());
}

void CalibrationWindow::Start_Calib() {
  if (g_runningWindow) {
    app_.Print(std::string("Start Calibrate") + kWaitForRun);
    return;
  }
  CalibrationJob::Events events;
  events.print = [this](const std::string& line) {
    PostTo(this, [line](CalibrationWindow* w) { w->app_.Print(line); });
  };
  events.found = [this](const cv::Mat& bgr) {
    PostTo(this, [bgr](CalibrationWindow* w) { w->ShowFound(bgr); });
  };
  events.progress = [this](const CalibrationProgress& p) {
    PostTo(this, [p](CalibrationWindow* w) { w->ShowProgress(p); });
  };
  events.finished = [this](const CalibrationOutcome& outcome) {
    PostTo(this, [outcome](CalibrationWindow* w) { w->Finished(outcome); });
  };
  job_ = std::make_unique<CalibrationJob>(app_.args, std::move(events), runner);
  g_runningWindow = this;
  cancel_->setEnabled(true);
  progress_->setText("");
  Cal_label_->SetCorners({});
  UpdateGuideButtons();
}

void CalibrationWindow::CancelRun() {
  if (!job_) return;
  job_->Cancel();
  cancel_->setEnabled(false);
  progress_->setText("Cancelling");
}

void CalibrationWindow::ShowFound(const cv::Mat& bgr) {
  Guarded(app_, "Start Calibrate", [&] {
    if (!job_ || bgr.type() != CV_8UC3) return;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    Cal_label_->SetPicture(rgb);
  });
}

void CalibrationWindow::ShowProgress(const CalibrationProgress& p) {
  Guarded(app_, "Start Calibrate", [&] {
    if (!job_ || job_->cancelRequested()) return;
    progress_->setText(QString::fromStdString(ProgressText(p)));
  });
}

void CalibrationWindow::ShowResult(const CalibrationOutcome& outcome) {
  for (auto& [name, p] : pictures_) p.error.reset();
  for (size_t i = 0; i < outcome.viewFiles.size() && i < outcome.viewErrors.size(); ++i) {
    auto it = pictures_.find(FileName(outcome.viewFiles[i]));
    if (it != pictures_.end()) it->second.error = outcome.viewErrors[i];
  }
  for (const auto& [name, p] : pictures_) ShowPicture(name);
  const cv::Mat& m = outcome.calibration.mtx;
  if (outcome.cancelled || m.rows != 3 || m.cols != 3 || outcome.viewErrors.empty()) {
    result_->setText(outcome.cancelled ? "No result: the run was cancelled"
                                       : "No result: the run did not calibrate");
    return;
  }
  const bool ok = outcome.notOkReasons.empty();
  std::string t;
  t += "RMS error: " + FormatFixed(outcome.rmsError, 4) + " px (all corners of all views)\n";
  t += "Mean error: " + ShortestDecimal(outcome.Print_Error) + " px; \" OK \" when below " +
       ShortestDecimal(kErrorLimit) + ": " + (ok ? "OK" : "Not OK") + "\n";
  t += "fx " + FormatFixed(m.at<double>(0, 0), 2) + "  fy " + FormatFixed(m.at<double>(1, 1), 2) +
       "\ncx " + FormatFixed(m.at<double>(0, 2), 2) + "  cy " + FormatFixed(m.at<double>(1, 2), 2) +
       "\n";
  t += "Worst views:";
  for (int i : WorstViews(outcome.viewErrors)) {
    t += "\n  " + FileName(outcome.viewFiles[i]) + " " + FormatFixed(outcome.viewErrors[i], 4) +
         " px";
  }
  if (outcome.written) {
    t += "\nWritten: " + outcome.matrixPath + ", " + outcome.distortionPath + ", " + kResultPicture;
    if (outcome.previousKept) t += "\nEarlier calibration kept in " + kPreviousFolder;
  } else {
    t += "\nNothing written";
  }
  result_->setText(QString::fromStdString(t));
  try {
    undistort_ = std::make_unique<UndistortPreview>(m, outcome.calibration.dist);
    undistortPreview_->setEnabled(true);
  } catch (const std::invalid_argument&) {
    undistort_.reset();
    undistortPreview_->setChecked(false);
    undistortPreview_->setEnabled(false);
  }
}

void CalibrationWindow::Finished(const CalibrationOutcome& outcome) {
  job_.reset();  // the worker has nothing left to do but end
  if (g_runningWindow == this) g_runningWindow = nullptr;
  if (closeAfterRun_) {
    deleteLater();
    return;
  }
  cancel_->setEnabled(false);
  Guarded(app_, "Start Calibrate", [&] {
    progress_->setText(outcome.cancelled ? "Cancelled" : "");
    auto set = [this](const char* name, const std::optional<std::string>& text) {
      if (text) static_cast<QLabel*>(Widget(name))->setText(QString::fromStdString(*text));
    };
    set("label_Error", outcome.errorText);
    set("Error_status", outcome.statusText);
    set("Ant_pic_err_lab1", outcome.message);
    ShowResult(outcome);
  });
  UpdateGuideButtons();
}

CalibrationWindow* OpenCalibrationWindow(App& app, QWidget* parent) {
  auto* w = new CalibrationWindow(app, parent);
  w->show();
  return w;
}

CalibrationWindow* Cal_Click(App& app, QWidget* parent) {
  CalibrationWindow* open = g_openWindow.data();
  if (open && !open->closing()) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return open;
  }
  g_openWindow = OpenCalibrationWindow(app, parent);
  return g_openWindow.data();
}

}  // namespace cvpos
