#include "ui/calibration_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include <opencv2/imgproc.hpp>

#include "camera/frame_loop.h"
#include "app/guard.h"
#include "calibration/calibration_run.h"
#include "calibration/picture_capture.h"

namespace cvpos {

namespace {

// The window whose run is going; the calibration files take one run at a time. GUI thread only.
CalibrationWindow* g_runningWindow = nullptr;

const char kWaitForRun[] = ": wait until the calibration run has ended";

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

}  // namespace

// Shows the preview picture at its own size, sharing its pixels (no copy per frame).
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

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), image_);
  }

 private:
  cv::Mat pixels_;
  QImage image_;
};

CalibrationWindow::CalibrationWindow(App& app, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("Top");
  setWindowTitle("Calibrate");

  grid_ = new QGridLayout(this);
  MakeButton("start_cam_cal_btn", "Start Camera", 0, 10, [this] { Start_cam_cal(); });
  MakeButton("exit_top_btn", "Exit", 4, 0, [this] { close(); });
  frame_Cal_ = new QGroupBox("Camera", this);
  Name(frame_Cal_, "frame_Cal");
  auto* inner = new QGridLayout(frame_Cal_);
  inner->setContentsMargins(5, 5, 5, 5);
  grid_->addWidget(frame_Cal_, 0, 2, 8, 1, Qt::AlignCenter);
}

void CalibrationWindow::Name(QWidget* w, const char* name) {
  w->setObjectName(name);
  w->setAccessibleDescription(name);
  widgets_[name] = w;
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

QWidget* CalibrationWindow::Widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

CalibrationWindow::~CalibrationWindow() {
  // Only a direct delete gets here during a run (a close waits for the worker): stop it and
  // wait, so nothing outlives the window.
  job_.reset();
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
  show_frames();
  Pic_taken();
}

void CalibrationWindow::show_frames() {
  if (closeAfterRun_) return;  // closed; only the worker keeps the window for a moment
  Guarded(app_, "show_frames", [this] {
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
    Cal_label_->SetPicture(imgtk);
    frame_num += 1.0;
  });
  QPointer<CalibrationWindow> self(this);
  app_.sched.ScheduleOnce(kPreviewPeriodMs, [self] {
    if (self) self->show_frames();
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
  });
}

CalibrationWindow* OpenCalibrationWindow(App& app, QWidget* parent) {
  auto* w = new CalibrationWindow(app, parent);
  w->show();
  return w;
}

void Cal_Click(App& app, QWidget* parent) {
  OpenCalibrationWindow(app, parent);
}

}  // namespace cvpos
