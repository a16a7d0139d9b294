#pragma once
// The calibration window "Calibrate": its own live preview at the camera's native size,
// "Take Picture" into ./Cal_Images, the picture count, and the calibration run with its
// result lines. A thin layer over picture_capture.h and calibration_job.h.
//
// The run works on a worker thread; its lines, progress, found boards and result come back
// as queued calls, so both windows and every timer go on meanwhile. While it runs the
// preview shows the boards it finds, "Cancel" stops it, and closing the window cancels it
// too (the window goes once the worker has stopped). One run at a time in the program.
//
// Beside the preview the window guides the operator: the live board search with its corners
// drawn over the preview, how well the pictures taken cover the picture (coverage.h), taking
// pictures by itself (auto_capture.h), the pictures with their boards and, after a run, their
// errors (view_errors.h), the result in numbers, an undistorted preview, and the earlier
// calibration to go back to (previous_calibration.h). Every board search runs on a worker.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include <opencv2/core.hpp>

#include "camera/frame_loop.h"
#include "util/busy.h"
#include "util/printer.h"
#include "util/scheduler.h"
#include "calibration/auto_capture.h"
#include "calibration/board_finder.h"
#include "calibration/board_watch.h"
#include "calibration/calibration_job.h"
#include "calibration/coverage.h"
#include "calibration/uncertainty.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace cvpos {

// Milliseconds from the end of one preview run to the start of the next.
constexpr int kPreviewPeriodMs = 20;
// The picture folder is listed again every this many preview runs (files come and go by hand).
constexpr int kListingEveryPreviews = 50;
// Room kept for the preview before the camera has given its size.
constexpr int kPreviewRoomWidth = 640;
constexpr int kPreviewRoomHeight = 480;
// Where removed pictures go, inside the picture folder (the run does not look into folders).
inline const std::string kRemovedFolder = "removed";
// Width of the left column (buttons and result lines): fixed, so the window keeps its layout
// whatever those lines say.
constexpr int kLeftColumnWidth = 220;
// Width of the guide panel on the right, for the same reason, and the height of its picture
// list.
constexpr int kPanelWidth = 360;
constexpr int kPictureListHeight = 100;
// "Check calibration" with the board in view collects this many different views, or gives up
// after this many live searches.
constexpr int kCheckViews = 5;
constexpr int kCheckSearches = 150;
// The entries of the map choice.
inline const std::string kNoMap = "No map";
// "Save ChArUco board" writes the board here, in the working directory.
inline const std::string kBoardPicture = "charuco_board.png";
inline const std::string kUncertaintyMapEntry = "Uncertainty map";
inline const std::string kCrossCheckMapEntry = "Cross-check map";

// The window takes a picture by itself with these: the demo camera and a hand-held board are
// never as still as a tripod, and a few dozen views of one sway must count as different.
AutoCaptureSettings WindowAutoCaptureSettings();

class PreviewLabel;

// What a calibration window works with.
struct CalibrationServices {
  const Printer& printer;
  Scheduler& sched;
  // A calibration run names itself here; the main window's buttons wait for it.
  BusyFlag& busy;
  // The camera the preview shows and the pictures are taken from.
  std::shared_ptr<FrameLoop> frames;
  // The program's name and its positional arguments, read by each calibration run.
  std::vector<std::string> args;
};

class CalibrationWindow : public QWidget {
 public:
  // Opening: the title, "Start Camera", "Exit", the empty group "Camera" at the size of a
  // 640 x 480 preview, and the guide panel.
  CalibrationWindow(CalibrationServices services, QWidget* parent);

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
  // Closed during a run, cross-check or check: hidden, and gone once the workers have stopped.
  bool closing() const { return closeAfterRun_; }

  // Lists the picture folder: new files join the list and are searched on the worker, files
  // gone leave it.
  void RefreshPictures();
  // "Remove picture": moves the selected pictures into removed/ inside the picture folder.
  void RemoveSelectedPictures();
  // "Restore previous": swaps the kept calibration and the current one.
  void RestorePreviousCalibration();
  // The boards of the pictures in the folder (searched, or seen live when taken).
  const Coverage& coverage() const { return coverage_; }
  // A live board search result, as the worker reports it (tests call it directly).
  void OnSighting(const BoardSighting& s);

  // The board the window looks for; the board choice in the window follows it. Refused (with
  // the reason on the message line) during a run.
  void SetBoard(const BoardChoice& board);
  const BoardChoice& board() const { return board_; }
  // The operator has picked the board in the window.
  bool boardChosen() const { return boardChosen_; }
  // "Save ChArUco board": the board of the settings as a picture to print (kBoardPicture).
  void SaveBoard();
  // One line on the window's own message line (and in the main window's messages).
  void Say(const std::string& line);
  std::string messageText() const;
  // "Cross-check": calibrates two halves of the last run's views on a worker.
  void CrossCheckRun();
  // "Check calibration": collects views of the board in view, then checks the calibration
  // files on them on a worker.
  void CheckCalibrationRun();
  // A cross-check or a check is going.
  bool checking() const { return side_ != nullptr || collecting_; }
  // The uncertainty and cross-check maps of the last run (empty when there are none).
  const PictureMap& uncertaintyMap() const { return uncertaintyMap_; }
  const PictureMap& crossCheckMap() const { return crossCheckMap_; }

  // Keeps the window on its screen and no larger than it; `centre` also centres it on the
  // main window (when it opens: later the operator's placement stands).
  void FitToScreen(bool centre);

  // A widget of this window by name; nullptr until it has been made.
  QWidget* Widget(const std::string& name) const;
  QGridLayout* grid() const { return grid_; }

  // Preview frames shown since "Start Camera".
  double frame_num = 0;
  // The picture the preview label shows now (RGB, native size); "Take Picture" saves it.
  cv::Mat imgtk;
  // The frame loop's number of that picture; 0 before the first.
  long shownNumber = 0;

  // The run itself, on the worker thread (tests wrap it to hold it at a chosen step). Empty:
  // the run with the window's board, followed by its uncertainty map.
  CalibrationJob::Runner runner;

  ~CalibrationWindow() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // What the window knows of one file of the picture folder.
  struct Picture {
    enum class State { Searching, Found, NoBoard, Unreadable };
    State state = State::Searching;
    // Queued for the worker's search.
    bool queued = false;
    // The board's parameters: from the search, or from the live search when it was taken.
    std::optional<ViewParameters> view;
    // Reprojection error of its view in the last run; unset when it was not a view of it.
    std::optional<double> error;
    QListWidgetItem* item = nullptr;
  };

  void Name(QWidget* w, const char* name);
  void MakeGuidePanel();
  void ShowFound(const cv::Mat& bgr);
  void ShowProgress(const CalibrationProgress& p);
  void Finished(const CalibrationOutcome& outcome);
  void OnPictureSearched(const PictureSearchResult& r);
  void ShowPicture(const std::string& name);
  void ShowCoverage();
  void ShowResult(const CalibrationOutcome& outcome);
  void UpdateGuideButtons();
  void ShowPreview();
  // Makes the picture searches for the window's board and searches every picture again.
  void StartSearches();
  // The result area and the maps for the calibration the files now hold after a restore.
  void ShowRestored();
  // Runs `work` on the side worker; `done` gets its line on the GUI thread.
  void RunBeside(std::function<std::string()> work, std::function<void(const std::string&)> done);
  void FinishCheck();
  QLabel* MakeLabel(const char* name, const QString& text, int row, int col, int colSpan = 1);
  // A button in column 0 whose press runs body inside the error boundary, named by its text.
  QPushButton* MakeButton(const char* name, const QString& text, int row, int padX,
                          std::function<void()> body);
  // The same for a button of the guide panel.
  QPushButton* MakePanelButton(const char* name, const QString& text, std::function<void()> body);

  CalibrationServices app_;
  QGridLayout* grid_ = nullptr;
  QGroupBox* frame_Cal_ = nullptr;
  PreviewLabel* Cal_label_ = nullptr;
  QLabel* label_Pic_counter_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* boardState_ = nullptr;
  QCheckBox* autoCapture_ = nullptr;
  QProgressBar* bars_[4] = {};
  QLabel* coverageCount_ = nullptr;
  QListWidget* pictureList_ = nullptr;
  QPushButton* removePicture_ = nullptr;
  QLabel* result_ = nullptr;
  QCheckBox* undistortPreview_ = nullptr;
  QPushButton* restorePrevious_ = nullptr;
  QComboBox* boardKind_ = nullptr;
  QComboBox* mapChoice_ = nullptr;
  QPushButton* crossCheck_ = nullptr;
  QPushButton* checkCalibration_ = nullptr;
  QLabel* message_ = nullptr;
  std::map<std::string, QWidget*> widgets_;
  bool cameraStarted_ = false;
  // Frame number of the last picture this window saved; a second press saves nothing new.
  long savedNumber_ = 0;
  // The run of this window; reset when its result has come back.
  std::unique_ptr<CalibrationJob> job_;
  // Closed during a run: the window hides and goes once the worker has stopped.
  bool closeAfterRun_ = false;

  // The run's settings (folder, ending, pattern) as the command line gives them.
  std::string folder_, imageType_;
  cv::Size pattern_;
  cv::TermCriteria criteria_;
  // The board looked for; pattern_ is its inner-corner grid.
  BoardChoice board_;
  bool boardChosen_ = false;
  // The last run's views and calibration, for the cross-check; unset before one wrote files.
  std::optional<CalibrationOutcome> lastRun_;
  PictureMap uncertaintyMap_, crossCheckMap_;
  // "Check calibration" collecting live views: their points and how many searches it took.
  bool collecting_ = false;
  int checkSearches_ = 0;
  CalibrationViews checkViews_;
  Coverage checkCoverage_;
  cv::Size checkPicture_;
  cv::Mat checkMatrix_, checkDistortion_;
  // Keyed by file name within the picture folder.
  std::map<std::string, Picture> pictures_;
  Coverage coverage_;
  AutoCapture decider_;
  // The newest live search result.
  BoardSighting sighting_;
  // Frame number last handed to the live search.
  long offeredNumber_ = 0;
  int previewsSinceListing_ = 0;
  cv::Mat undistortMatrix_, undistortCoefficients_;
  std::unique_ptr<class UndistortPreview> undistort_;
  // Workers last: they stop (and join) before anything they report into goes.
  std::unique_ptr<std::thread> side_;
  std::unique_ptr<PictureSearch> search_;
  std::unique_ptr<BoardWatch> watch_;
};

// Makes and shows a new calibration window; it deletes itself when closed.
CalibrationWindow* OpenCalibrationWindow(CalibrationServices services, QWidget* parent);

// "Calibrate": opens the calibration window above the main window, or brings the open one to
// the front.
CalibrationWindow* Cal_Click(CalibrationServices services, QWidget* parent);

}  // namespace cvpos
