#pragma once
// The calibration window "Calibrate": its own live preview at the camera's native size,
// "Take Picture" into ./Cal_Images, the picture count, and the calibration run with its
// result lines. A thin layer over picture_capture.h and calibration_job.h.
//
// The run works on a worker thread; its lines, progress, found boards and result come back
// as queued calls, so both windows and every timer go on meanwhile. While it runs the
// preview shows the boards it finds, "Cancel" stops it, and closing the window cancels it
// too (the window goes once the worker has stopped). One run at a time in the program.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QWidget>

#include <opencv2/core.hpp>

#include "app/app.h"
#include "calibration/calibration_job.h"

class QCloseEvent;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace cvpos {

// Milliseconds from the end of one preview run to the start of the next.
constexpr int kPreviewPeriodMs = 20;

class PreviewLabel;

class CalibrationWindow : public QWidget {
 public:
  // Opening: the title, "Start Camera", "Exit" and the empty group "Camera".
  CalibrationWindow(App& app, QWidget* parent);

  // "Start Camera": makes the rest of the widgets, starts the preview, counts the pictures.
  void Start_cam_cal();
  // The 20 ms preview; ends once this window is gone.
  void show_frames();
  // "Take Picture": saves the shown picture and refreshes the count.
  void take_pic();
  // The count refresh.
  void Pic_taken();
  // "Start Calibrate": starts the calibration run; its texts follow when it has ended.
  void Start_Calib();
  // "Cancel": stops the run of this window; nothing is written.
  void CancelRun();
  // A run of this window is going (started and not yet reported back).
  bool running() const { return job_ != nullptr; }

  // A widget of this window by name; nullptr until it has been made.
  QWidget* Widget(const std::string& name) const;
  QGridLayout* grid() const { return grid_; }

  // Preview frames shown since "Start Camera".
  double frame_num = 0;
  // The picture the preview label shows now (RGB, native size); "Take Picture" saves it.
  cv::Mat imgtk;
  // The frame loop's number of that picture; 0 before the first.
  long shownNumber = 0;

  // The run itself, on the worker thread (tests wrap it to hold it at a chosen step).
  CalibrationJob::Runner runner = RunCalibration;

  ~CalibrationWindow() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Name(QWidget* w, const char* name);
  void ShowFound(const cv::Mat& bgr);
  void ShowProgress(const CalibrationProgress& p);
  void Finished(const CalibrationOutcome& outcome);
  QLabel* MakeLabel(const char* name, const QString& text, int row, int col, int colSpan = 1);
  // A button in column 0 whose press runs body inside the error boundary, named by its text.
  QPushButton* MakeButton(const char* name, const QString& text, int row, int padX,
                          std::function<void()> body);

  App& app_;
  QGridLayout* grid_ = nullptr;
  QGroupBox* frame_Cal_ = nullptr;
  PreviewLabel* Cal_label_ = nullptr;
  QLabel* label_Pic_counter_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::map<std::string, QWidget*> widgets_;
  bool cameraStarted_ = false;
  // Frame number of the last picture this window saved; a second press saves nothing new.
  long savedNumber_ = 0;
  // The run of this window; reset when its result has come back.
  std::unique_ptr<CalibrationJob> job_;
  // Closed during a run: the window hides and goes once the worker has stopped.
  bool closeAfterRun_ = false;
};

// Makes and shows a new calibration window; it deletes itself when closed.
CalibrationWindow* OpenCalibrationWindow(App& app, QWidget* parent);

// "Calibrate": opens a new calibration window beside the main window.
void Cal_Click(App& app, QWidget* parent);

}  // namespace cvpos
