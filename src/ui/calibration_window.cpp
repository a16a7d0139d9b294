/*
 * Runs the calibration window: live preview, picture taking, the calibration run and the checks of
 * its result. Frames flow from the frame loop through show_frames to the preview label and the
 * board watch, whose sightings come back in OnSighting and can trigger take_pic. Board searches,
 * the run and the checks work on other threads and hand their results back through PostTo, so
 * widgets and members are changed on the GUI thread. pictures_ ties each file name to its list
 * line, board view and error, and coverage is recomputed from it. A close during a run or check
 * hides the window, and the last worker to finish deletes it.
 */
#include "ui/calibration_window.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_file.h"
#include "calibration/calibration_run.h"
#include "calibration/calibration_trust.h"
#include "calibration/picture_capture.h"
#include "calibration/previous_calibration.h"
#include "calibration/view_errors.h"
#include "camera/frame_loop.h"
#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

namespace fs = std::filesystem;

namespace {

// The window whose run is going; the calibration files take one run at a time. GUI thread only.
CalibrationWindow* g_runningWindow = nullptr;
// The window "Calibrate" opened last; a second press brings it to the front.
QPointer<CalibrationWindow> g_openWindow;

// Starts with a colon because callers put the text of the refused button in front of it.
const char kWaitForRun[] = ": wait until the calibration run has ended";
const char kBoardFound[] = "board found";
const char kNoBoard[] = "no board";
// A picture list line keeps its file name here (Qt::UserRole is the line's kind elsewhere).
constexpr int kNameRole = Qt::UserRole + 1;

// Runs `fn` on the window's thread once the event loop gets to it; dropped when the window is
// gone by then.
template <typename Fn>
void PostTo(CalibrationWindow* w, Fn fn) {
  // The call is queued even when the caller is already on the window's thread, so fn runs from the
  // event loop and not inside the caller. Posts made by one thread keep their order.
  QPointer<CalibrationWindow> guard(w);
  QMetaObject::invokeMethod(
      w,
      [guard, fn = std::move(fn)] {
        if (guard) fn(guard.data());
      },
      Qt::QueuedConnection);
}

// The key of pictures_. The folder listing, the search results and a run's view files all give
// paths; reducing them to the last part, "pics/a.png" to "a.png", lets them meet in one entry.
std::string FileName(const std::string& path) {
  return fs::path(path).filename().string();
}

// A check box that answers to a click anywhere on it, not only on its box and text.
class WideCheckBox : public QCheckBox {
 public:
  WideCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Asks for the whole panel, so that a screen with room shows it unscrolled; a smaller screen
// squeezes it and it scrolls.
class PanelScroll : public QScrollArea {
 public:
  explicit PanelScroll(QWidget* parent) : QScrollArea(parent) {}
  QSize sizeHint() const override {
    QSize s = widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
    // Room for the vertical scroll bar is included from the start, so the panel is not squeezed in
    // width when the bar appears.
    return s + QSize(2 * frameWidth() + verticalScrollBar()->sizeHint().width(), 2 * frameWidth());
  }
};

// Rounds to a whole percent, halves to even in the default rounding mode: 0.756 gives "76 %" and
// 0.125 gives "12 %".
std::string Percent(double share) {
  return std::to_string(static_cast<int>(std::nearbyint(100.0 * share))) + " %";
}

}  // namespace

// Shared by the constructor and SetBoard for the automatic pictures. OnSighting also takes twice
// minDistance as the spacing for the check's views, so a change here moves both.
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
    // QImage only points at the pixels, so pixels_ holds a reference that keeps the buffer alive
    // as long as image_ uses it. A caller must hand over a buffer it will not write to again;
    // show_frames makes a new one for each frame.
    pixels_ = rgb;
    // The row step is passed on because the rows of a cv::Mat may be longer than three bytes per
    // pixel.
    image_ = QImage(pixels_.data, pixels_.cols, pixels_.rows, static_cast<int>(pixels_.step),
                    QImage::Format_RGB888);
    // Resized only when the picture size changes, so the window's layout is not recalculated at
    // every frame.
    if (size() != image_.size()) setFixedSize(image_.size());
    update();
  }

  void SetCorners(std::vector<cv::Point2f> corners) {
    // Corners are in picture pixels. The label has exactly the size of the picture, so paintEvent
    // draws them without scaling; an empty list removes the drawing.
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
    // Joins each corner to the one before it, in the order the search gave them, which makes the
    // row order visible. A single corner gets its circle but no line.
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

// Builds everything that does not need the camera; Start_cam_cal adds the rest. The decider gets a
// provisional pattern in the initialiser list and is replaced once the settings have been read.
CalibrationWindow::CalibrationWindow(CalibrationServices services, QWidget* parent)
    // A tool window of the main window stays above it.
    : QWidget(parent, parent ? Qt::Tool : Qt::Window),
      app_(std::move(services)),
      decider_(cv::Size(6, 9), WindowAutoCaptureSettings()) {
  // An accepted close deletes the window. closeEvent refuses the close while a worker is busy, and
  // then Finished or the end of RunBeside deletes it instead.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("Top");
  setWindowTitle("Calibrate");

  SettingsReading reading = ReadCalibrationSettings(app_.args);
  // Settings that cannot be read fall back to the defaults, so the window still opens.
  CalibrationSettings s = reading.error.empty() ? reading.settings : CalibrationSettings{};
  folder_ = s.workingFolder;
  imageType_ = s.imageType;
  pattern_ = PatternSize(s);
  criteria_ = RefinementCriteria(s);
  decider_ = AutoCapture(pattern_, WindowAutoCaptureSettings());
  board_.pattern = pattern_;
  board_.criteria = criteria_;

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
    // These two widgets are only measured for their size hints and are gone at the end of the
    // block; the real ones are made by Start_cam_cal and then fit without moving the layout.
    QPushButton button("Start Calibrate");
    QLabel line("Need 25 or more pictures:");
    grid_->setColumnMinimumWidth(0, std::max(kLeftColumnWidth, button.sizeHint().width() + 40));
    grid_->setRowMinimumHeight(8, button.sizeHint().height());
    for (int row = 9; row <= 11; ++row) grid_->setRowMinimumHeight(row, line.sizeHint().height());
  }
  // Column 1 holds only the lines spanning columns 0 to 2; taken from the start, its spacing
  // is there from the start too.
  auto* column1 = new QWidget(this);
  column1->setFixedSize(0, 0);
  grid_->addWidget(column1, 0, 1);
  MakeGuidePanel();
  // The window's own message line, under everything.
  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  // Two lines are reserved, so a message that wraps once does not push the other rows about.
  message_->setMinimumHeight(message_->fontMetrics().lineSpacing() * 2);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Name(message_, "calib_message");
  grid_->addWidget(message_, 12, 0, 1, 4);
  // Comes last because it fills the picture list and the coverage bars, which MakeGuidePanel has
  // to have made.
  StartSearches();
}

// Searches every listed picture again for the current board. Clearing queued makes RefreshPictures
// hand each file to the new search, and dropping the views empties the coverage until results come
// in.
void CalibrationWindow::StartSearches() {
  // The old search goes first, since it was made for the previous board.
  search_.reset();
  for (auto& [name, p] : pictures_) {
    p.queued = false;
    p.state = Picture::State::Searching;
    p.view.reset();
    ShowPicture(name);
  }
  QPointer<CalibrationWindow> self(this);
  search_ = std::make_unique<PictureSearch>(board_, [self](const PictureSearchResult& r) {
    if (self) PostTo(self.data(), [r](CalibrationWindow* w) { w->OnPictureSearched(r); });
  });
  RefreshPictures();
  ShowCoverage();
}

// Takes over another board in a fixed order: refuse while a worker is busy or the board is
// unusable, then store it, then rebuild what was made from the old one, namely the pattern, the
// decider, the live watch and the picture searches.
void CalibrationWindow::SetBoard(const BoardChoice& board) {
  // The ChArUco fields count only when the board is of that kind. A difference in the refinement
  // criteria alone does not count as another board: it is stored, but no search restarts.
  if (board.kind == board_.kind && board.pattern == board_.pattern &&
      (board.kind == BoardKind::Chessboard ||
       (board.charuco.squaresX == board_.charuco.squaresX &&
        board.charuco.squaresY == board_.charuco.squaresY &&
        board.charuco.squareLength == board_.charuco.squareLength &&
        board.charuco.markerLength == board_.charuco.markerLength &&
        board.charuco.dictionary == board_.charuco.dictionary))) {
    board_ = board;  // nothing to search again
    return;
  }
  if (job_ || checking()) {
    Say("Board: wait until the calibration run or check has ended");
    // The box already shows the refused choice, so it is put back. Setting the index from code
    // does not emit activated, so this does not call SetBoard again.
    boardKind_->setCurrentIndex(board_.kind == BoardKind::Charuco ? 1 : 0);
    return;
  }
  std::string problem = BoardProblem(board);
  if (!problem.empty()) {
    Say("Board: " + problem);
    boardKind_->setCurrentIndex(board_.kind == BoardKind::Charuco ? 1 : 0);
    return;
  }
  board_ = board;
  // The decider and ComputeViewParameters both work with this grid size, so it has to change
  // together with board_.
  pattern_ = BoardGrid(board_);
  decider_ = AutoCapture(pattern_, WindowAutoCaptureSettings());
  {
    QSignalBlocker block(boardKind_);
    boardKind_->setCurrentIndex(board_.kind == BoardKind::Charuco ? 1 : 0);
  }
  // The watch exists only after Start_cam_cal. Before that nothing needs replacing, because the
  // watch is later built from the board_ of that moment.
  if (watch_) {
    QPointer<CalibrationWindow> self(this);
    watch_ = std::make_unique<BoardWatch>(board_, [self](const BoardSighting& s) {
      if (self) PostTo(self.data(), [s](CalibrationWindow* w) { w->OnSighting(s); });
    });
  }
  StartSearches();
}

void CalibrationWindow::SaveBoard() {
  const CharucoSettings& s = board_.charuco;
  std::string problem = CharucoProblem(s);
  if (!problem.empty()) {
    Say("Save ChArUco board: " + problem);
    return;
  }
  cv::Mat picture = DrawCharucoBoard(s);
  std::vector<uchar> png;
  // Encoded in memory first, so an existing board picture is not truncated when the encoding
  // reports failure.
  bool ok = cv::imencode(".png", picture, png);
  if (ok) {
    std::ofstream out(kBoardPicture, std::ios::binary | std::ios::trunc);
    // If the file could not be opened, the write does nothing and the stream stays in its failed
    // state, which the next line turns into the error message.
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ok = static_cast<bool>(out);
  }
  if (!ok) {
    Say("Save ChArUco board: " + kBoardPicture + " cannot be written");
    return;
  }
  Say("Save ChArUco board: " + kBoardPicture + " written (" + std::to_string(s.squaresX) + "x" +
      std::to_string(s.squaresY) + " squares, " + s.dictionary +
      "); print it so that a square is " + FormatShortest(s.squareLength) + " mm and a marker " +
      FormatShortest(s.markerLength) + " mm");
}

// Shows a message in the window as one line and sends it unchanged to the printer. For example "\n
// Not enough\ninputs" is shown as "Not enough inputs": the first break is dropped, the second
// becomes a space and the leading space is removed.
void CalibrationWindow::Say(const std::string& line) {
  // Multi-line texts of the run ("\n Not enough inputs ...") read as one line here.
  std::string shown;
  for (char c : line) {
    if (c == '\n') {
      if (!shown.empty() && shown.back() != ' ') shown += ' ';
    } else {
      shown += c;
    }
  }
  while (!shown.empty() && shown.front() == ' ') shown.erase(shown.begin());
  // The label is made after the guide panel, so a message from before that goes to the printer
  // alone.
  if (message_) message_->setText(QString::fromStdString(shown));
  app_.printer.Print(line);
}

std::string CalibrationWindow::messageText() const {
  return message_ ? message_->text().toStdString() : std::string();
}

// Registers a widget for Widget() under its name. The object name is also what puts it into the
// automation snapshot, which skips widgets without one. Names must be unique, because a second
// widget of the same name takes the first one's place in the map.
void CalibrationWindow::Name(QWidget* w, const char* name) {
  w->setObjectName(name);
  w->setAccessibleDescription(name);
  widgets_[name] = w;
}

// Builds the scrolling panel on the right: board choice, coverage, picture list, preview choices,
// checks and result. It ends by filling the coverage and setting the buttons, so every widget
// those two functions touch has to be made before the last two lines.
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
  boardKind_ = new QComboBox(panel_);
  boardKind_->addItems({"Chessboard", "ChArUco board"});
  Name(boardKind_, "board_kind");
  boardKind_->setAccessibleName("Board");
  // Uses activated, which is emitted for the operator's choice only, so that SetBoard can correct
  // the index without starting itself again.
  connect(boardKind_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    Guarded(app_.printer, "Board", [&] {
      // Starting from a copy keeps the ChArUco settings while a chessboard is chosen. Going back
      // to the chessboard reads its pattern and criteria from the settings again, because board_
      // may hold those of another choice.
      BoardChoice b = board_;
      b.kind = index == 1 ? BoardKind::Charuco : BoardKind::Chessboard;
      if (b.kind == BoardKind::Chessboard) {
        SettingsReading reading = ReadCalibrationSettings(app_.args);
        CalibrationSettings s = reading.error.empty() ? reading.settings : CalibrationSettings{};
        b.pattern = PatternSize(s);
        b.criteria = RefinementCriteria(s);
      }
      boardChosen_ = true;
      if (b.kind != board_.kind) SetBoard(b);
    });
  });
  box->addWidget(boardKind_);
  boardState_ = label("board_state", "");
  boardState_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  box->addWidget(boardState_);
  autoCapture_ = new WideCheckBox("Take pictures by itself", panel_);
  Name(autoCapture_, "auto_capture");
  autoCapture_->setEnabled(false);
  // Both switching on and switching off start the decider over, so sightings from before the
  // change do not count towards a picture.
  connect(autoCapture_, &QCheckBox::toggled, this, [this](bool) { decider_.Reset(); });
  box->addWidget(autoCapture_);

  auto* coverage = new QGroupBox("Coverage", panel_);
  Name(coverage, "coverage");
  auto* cgrid = new QGridLayout(coverage);
  // The order has to match kParameterNames and coverage_.Spans(), because ShowCoverage fills the
  // bars by the same index.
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
  coverage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  box->addWidget(coverage);

  pictureList_ = new QListWidget(panel_);
  Name(pictureList_, "picture_list");
  pictureList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pictureList_->setUniformItemSizes(true);
  // The list sorts itself by text, so a line's row can change at any time. For that reason
  // pictures_ keeps pointers to the items and not row numbers.
  pictureList_->setSortingEnabled(true);
  // A fixed height: the controls below it stay put whatever the result below them says.
  pictureList_->setFixedHeight(kPictureListHeight);
  box->addWidget(pictureList_);
  removePicture_ =
      MakePanelButton("remove_picture", "Remove picture", [this] { RemoveSelectedPictures(); });
  box->addWidget(removePicture_);

  result_ = label("calib_result", "");
  result_->setWordWrap(true);

  undistortPreview_ = new WideCheckBox("Undistorted preview", panel_);
  Name(undistortPreview_, "undistort_preview");
  undistortPreview_->setEnabled(false);
  box->addWidget(undistortPreview_);
  mapChoice_ = new QComboBox(panel_);
  mapChoice_->addItem(QString::fromStdString(kNoMap));
  Name(mapChoice_, "map_choice");
  mapChoice_->setAccessibleName("Map over the preview");
  // Connected after the first entry is added, since adding to an empty box changes its index. This
  // signal also comes when code changes the choice, so the map that CrossCheckRun selects is drawn
  // at once.
  connect(mapChoice_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int) { Guarded(app_.printer, "Map", [this] { ShowPreview(); }); });
  box->addWidget(mapChoice_);
  crossCheck_ = MakePanelButton("cross_check", "Cross-check", [this] { CrossCheckRun(); });
  box->addWidget(crossCheck_);
  checkCalibration_ =
      MakePanelButton("check_calibration", "Check calibration", [this] { CheckCalibrationRun(); });
  box->addWidget(checkCalibration_);
  restorePrevious_ = MakePanelButton("restore_previous", "Restore previous",
                                     [this] { RestorePreviousCalibration(); });
  box->addWidget(restorePrevious_);
  box->addWidget(MakePanelButton("save_board", "Save ChArUco board", [this] { SaveBoard(); }));
  // The result last: it is the part that grows, and on a small screen it is what scrolls.
  // Spare room goes below it, so a result of another length moves nothing above it.
  box->addWidget(result_);
  box->addStretch(1);
  // On a small screen the panel scrolls rather than pushing the window off it.
  auto* scroll = new PanelScroll(this);
  scroll->setObjectName("guide_scroll");
  scroll->setWidget(panel_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A fixed width: long lines wrap in the panel instead of moving the window's layout.
  panel_->setFixedWidth(std::max(kPanelWidth, panel_->minimumSizeHint().width()));
  scroll->setFixedWidth(panel_->width() + scroll->verticalScrollBar()->sizeHint().width() + 4);
  grid_->addWidget(scroll, 0, 3, 12, 1);
  ShowCoverage();
  UpdateGuideButtons();
}

// Makes a centred text line in the window's grid and registers it by name. Labels in column 0 are
// capped at the column's width, and lines across several columns give up their own width wishes.
QLabel* CalibrationWindow::MakeLabel(const char* name, const QString& text, int row, int col,
                                     int colSpan) {
  auto* l = new QLabel(text, this);
  l->setTextFormat(Qt::PlainText);  // file names and OpenCV texts are never markup
  // Long texts wrap instead of widening the column: the window keeps its layout.
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  if (colSpan == 1 && col == 0) l->setMaximumWidth(kLeftColumnWidth);
  // A line across the columns takes the width they have: a long file name must not widen
  // them.
  if (colSpan > 1) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Name(l, name);
  grid_->addWidget(l, row, col, 1, colSpan, Qt::AlignCenter);
  return l;
}

// Makes a button in column 0 whose click runs the body under Guarded. The busy check happens at
// the click and not here, because another operation may begin long after the button was made.
QPushButton* CalibrationWindow::MakeButton(const char* name, const QString& text, int row, int padX,
                                           std::function<void()> body) {
  auto* b = new QPushButton(text, this);
  Name(b, name);
  if (padX > 0) {
    b->setProperty("padX", padX);
    b->setStyleSheet(QString("QPushButton { padding: 0px %1px; }").arg(padX));
  }
  grid_->addWidget(b, row, 0, Qt::AlignCenter);
  // Points to the window's own member. The connection has the window as its context, so it ends
  // with the window and the pointer is not used afterwards.
  CalibrationServices* app = &app_;
  std::string where = text.toStdString();
  connect(b, &QPushButton::clicked, this, [this, app, body = std::move(body), where] {
    // A region selection lets events through while it waits for the operator.
    if (app->busy.busy()) {
      Say(where + ": wait until the " + app->busy.name + " has ended");
      return;
    }
    Guarded(app->printer, where.c_str(), body);
  });
  return b;
}

// Like MakeButton, but the caller places the button in the panel, and the click goes straight to
// Guarded without asking whether a region selection is going on.
QPushButton* CalibrationWindow::MakePanelButton(const char* name, const QString& text,
                                                std::function<void()> body) {
  auto* b = new QPushButton(text, panel_);
  Name(b, name);
  CalibrationServices* app = &app_;
  std::string where = text.toStdString();
  connect(b, &QPushButton::clicked, this,
          [app, body = std::move(body), where] { Guarded(app->printer, where.c_str(), body); });
  return b;
}

// Returns null for an unknown name. The labels that Start_cam_cal makes do not exist before it has
// run, so code that can run earlier, such as ShowRestored, has to test the result.
QWidget* CalibrationWindow::Widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

CalibrationWindow::~CalibrationWindow() {
  // Only a direct delete gets here during a run (a close waits for the worker): stop it and
  // wait, so nothing outlives the window.
  job_.reset();
  // Destroying a std::thread that is still joinable ends the program, so the check's thread is
  // joined first, even if that takes a while.
  if (side_ && side_->joinable()) side_->join();
  side_.reset();
  watch_.reset();
  search_.reset();
  // Without this the other windows would go on refusing runs and would hold a pointer to a deleted
  // window.
  if (g_runningWindow == this) g_runningWindow = nullptr;
}

void CalibrationWindow::closeEvent(QCloseEvent* e) {
  // Stops collecting views for a check, so a sighting that is still queued cannot start the
  // check's worker after the close.
  collecting_ = false;
  if (job_ || side_) {
    // Out of sight at once; gone when the workers have stopped (a run writes nothing now, a
    // cross-check or check only reports).
    if (job_) job_->Cancel();
    // Tells the worker's end to delete the window. It also stops show_frames from scheduling
    // itself again.
    closeAfterRun_ = true;
    hide();
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

// Adds the controls that need a camera and starts the preview, once per window. The flag is set
// only after the camera has been found open, so a failed attempt can be repeated.
void CalibrationWindow::Start_cam_cal() {
  if (cameraStarted_) return;
  if (!app_.frames || !app_.frames->isOpened()) {
    // The window stays as it opened, so the operator can try again once the camera is back.
    Say("Cannot open camera");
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
  watch_ = std::make_unique<BoardWatch>(board_, [self](const BoardSighting& s) {
    if (self) PostTo(self.data(), [s](CalibrationWindow* w) { w->OnSighting(s); });
  });
  // Starts the preview loop, which schedules itself again from then on. The cameraStarted_ test at
  // the top keeps a second loop from running beside it.
  show_frames();
  Pic_taken();
  UpdateGuideButtons();
  // A camera larger than the room kept for it widens the window rather than squeezing it,
  // as far as the screen allows.
  if (isVisible()) FitToScreen(/*centre=*/false);
}

// Sizes the window to its content within the screen, then moves it so that it lies inside the
// available area. It enlarges or limits the present size and does not shrink a window merely
// because its content became smaller.
void CalibrationWindow::FitToScreen(bool centre) {
  QWidget* parent = parentWidget();
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame the window manager adds (title bar, borders) counts too.
  const QRect avail = screen->availableGeometry();
  const int frameW = std::max(0, frameGeometry().width() - geometry().width());
  const int frameH = std::max(0, frameGeometry().height() - geometry().height());
  // Before the window is shown its frame is not known and frameH is 0; 30 pixels are then kept for
  // a title bar, so 1080 available rows leave 1050.
  const QSize room(avail.width() - frameW, avail.height() - std::max(frameH, 30));
  // Below its minimum (a 640 x 480 preview beside the panel) the window cannot go; the panel
  // scrolls to get there.
  QSize want = size().expandedTo(sizeHint()).boundedTo(room).expandedTo(minimumSizeHint());
  resize(want);
  QRect r(pos(), want);
  if (centre) r.moveCenter(parent ? parent->frameGeometry().center() : avail.center());
  // The upper limit is raised to the left edge when the window is wider than the screen;
  // std::clamp needs limits in order. On a screen from 0 to 1919 a window 800 wide can start at
  // 1119 at most.
  r.moveLeft(std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.right() - r.width())));
  r.moveTop(std::clamp(r.top(), avail.top(),
                       std::max(avail.top(), avail.bottom() - r.height() - frameH)));
  move(r.topLeft());
}

// Draws the current camera picture in one of three ways, in this order: under a chosen map,
// undistorted, or as it is. It is called for each new frame and when the map choice changes, and
// does nothing until the first picture has arrived.
void CalibrationWindow::ShowPreview() {
  if (imgtk.empty() || !Cal_label_) return;
  const std::string map = mapChoice_->currentText().toStdString();
  // The "no map" entry, or a map without values, leads on to the other two ways of drawing.
  const PictureMap* shown = map == kUncertaintyMapEntry  ? &uncertaintyMap_
                            : map == kCrossCheckMapEntry ? &crossCheckMap_
                                                         : nullptr;
  if (shown && !shown->px.empty()) {
    // The map's colours over the camera picture, its legend inside the right edge.
    cv::Mat bgr, drawn, rgb;
    // The preview picture is in RGB order, while DrawMap is given and returns BGR, hence the
    // conversion there and back.
    cv::cvtColor(imgtk, bgr, cv::COLOR_RGB2BGR);
    drawn = DrawMap(*shown, bgr,
                    map == kUncertaintyMapEntry ? "Projection uncertainty" : "Cross-check");
    cv::cvtColor(drawn, rgb, cv::COLOR_BGR2RGB);
    Cal_label_->SetPicture(rgb);
    Cal_label_->SetCorners({});
    return;
  }
  if (undistortPreview_->isChecked() && undistort_) {
    try {
      cv::Mat shown = undistort_->Apply(imgtk);  // a new buffer: imgtk stays the camera's
      Cal_label_->SetPicture(shown);
      // The live corners are positions in the camera picture and would lie beside the board in the
      // undistorted one. OnSighting leaves them out for the same reason.
      Cal_label_->SetCorners({});
      return;
    } catch (const cv::Exception& e) {
      // A calibration of another picture size: show the camera as it is.
      Say(std::string("Undistorted preview: ") + e.what());
      undistortPreview_->setChecked(false);
    }
  }
  Cal_label_->SetPicture(imgtk);
}

// One round of the preview loop: refresh the picture listing now and then, show a new frame if
// there is one, offer it to the board watch, and schedule the next round.
void CalibrationWindow::show_frames() {
  if (closeAfterRun_) return;  // closed; only the worker keeps the window for a moment
  Guarded(app_.printer, "show_frames", [this] {
    // Counted before the early returns below, so files added or removed by hand are noticed during
    // a run or a camera outage too.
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
    // Counts the pictures shown, not the camera's own numbers. take_pic hands this count to
    // SaveNewPngPicture.
    frame_num += 1.0;
    if (watch_ && frame->number != offeredNumber_) {
      offeredNumber_ = frame->number;
      watch_->Offer(frame);
    }
  });
  QPointer<CalibrationWindow> self(this);
  // Scheduled outside the guarded body, so an early return from it does not end the loop. As a
  // one-shot it starts the next period after this round's work, and slow rounds do not pile up.
  app_.sched.ScheduleOnce(kPreviewPeriodMs, [self] {
    if (self) self->show_frames();
  });
}

// Takes one result of the live board search and serves three users in turn: a calibration check
// that is collecting views, the corners over the preview, and the automatic pictures. The last two
// are skipped during a run.
void CalibrationWindow::OnSighting(const BoardSighting& s) {
  Guarded(app_.printer, "Board search", [&] {
    if (!cameraStarted_ || closeAfterRun_) return;
    sighting_ = s;
    boardState_->setText(s.corners.empty() ? kNoBoard : kBoardFound);
    if (collecting_) {
      // Counts every search, with a board or without, so that the check ends after kCheckSearches
      // even when the operator shows no board.
      ++checkSearches_;
      // The check pairs each found corner with its point on the board, so a view whose two lists
      // differ in length cannot be used.
      if (!s.found.empty() && s.found.size() == s.objectPoints.size()) {
        try {
          ViewParameters v = ComputeViewParameters(s.corners, pattern_, s.picture);
          // Views alike add nothing: the check needs the board at other places and angles.
          if (checkCoverage_.NearestDistance(v) >= WindowAutoCaptureSettings().minDistance * 2) {
            checkCoverage_.Add(v);
            checkViews_.objectPoints.push_back(s.objectPoints);
            checkViews_.imagePoints.push_back(s.found);
            // One size stands for all views of the check; the last accepted view sets it.
            checkPicture_ = s.picture;
            Say("Check calibration: " + std::to_string(checkViews_.imagePoints.size()) + " of " +
                std::to_string(kCheckViews) + " views; move and tilt the board");
          }
        } catch (const std::invalid_argument&) {
        }
      }
      if (static_cast<int>(checkViews_.imagePoints.size()) >= kCheckViews ||
          checkSearches_ >= kCheckSearches)
        FinishCheck();
    }
    if (job_) return;  // the preview shows the run's boards
    // An undistorted preview gets no corners, because they belong to the camera picture.
    if (!(undistortPreview_->isChecked() && undistort_)) Cal_label_->SetCorners(s.corners);
    if (!autoCapture_->isChecked()) return;
    CaptureDecision d = decider_.Consider(s.corners, s.picture, coverage_);
    if (d.verdict == CaptureVerdict::Take) take_pic();
  });
}

// Saves the picture now shown, for the button as well as for automatic capture. It refuses during
// a run, before the first frame, in an outage, and when this very frame has been saved already.
void CalibrationWindow::take_pic() {
  if (job_) {
    // The preview shows the run's boards, not the camera: nothing to take a picture of.
    Say(std::string("Take Picture") + kWaitForRun);
    return;
  }
  // Only a picture the camera has just given is worth a file; anything else would repeat one.
  std::string stale;
  // A shownNumber of 0 means that no frame has been shown yet.
  if (shownNumber == 0 || imgtk.empty()) {
    stale = "no camera picture yet";
  } else if (app_.frames && app_.frames->inOutage()) {
    stale = "the camera gives no pictures";
  } else if (shownNumber == savedNumber_) {
    stale = "no new camera picture since the last one saved";
  }
  if (!stale.empty()) {
    Say("Take Picture: nothing saved: " + stale);
    return;
  }
  std::string path, error;
  if (SaveNewPngPicture(kPictureFolder, static_cast<long>(frame_num), imgtk, &path, &error)) {
    // Remembered only after a successful save, so a failed one can be repeated with the same
    // frame.
    savedNumber_ = shownNumber;
    Say("Take Picture: saved " + path);
    // Counted in the coverage at once with the live search's corners; the search of the file
    // confirms them shortly.
    if (!sighting_.corners.empty() && sighting_.picture == cv::Size(imgtk.cols, imgtk.rows)) {
      // The entry may be created here, before the picture has a line in the list; Pic_taken below
      // refreshes the listing, which makes the line for it.
      Picture& p = pictures_[FileName(path)];
      try {
        p.view = ComputeViewParameters(sighting_.corners, pattern_, sighting_.picture);
      } catch (const std::invalid_argument&) {
        p.view.reset();
      }
      ShowCoverage();
    }
  } else {
    Say("Take Picture: " + kPictureFolder + "/" + PictureFileName(frame_num) +
        " not saved: " + error);
  }
  // Runs after a failed save as well, so the counter shows what is really in the folder.
  Pic_taken();
}

void CalibrationWindow::Pic_taken() {
  FileCount count = CountFiles(kPictureFolder);
  // Made at the first call, which comes from Start_cam_cal; RemoveSelectedPictures uses its
  // presence to tell whether there is a counter to update.
  if (!label_Pic_counter_) label_Pic_counter_ = MakeLabel("label_Pic_counter", "", 3, 0);
  label_Pic_counter_->setText(QString::fromStdString(PictureCountText(count, kPictureFolder)));
  RefreshPictures();
}

// Brings pictures_ and the list in line with the folder: entries whose file is gone are dropped,
// new files get a line and are sent to the search. Entries that stay keep their state, view and
// error.
void CalibrationWindow::RefreshPictures() {
  PictureListing listing = ListPictureFiles(folder_, imageType_);
  std::map<std::string, std::string> now;  // name -> path
  for (const std::string& path : listing.files) {
    // Pictures that a calibration writes as its result can lie in the same folder and are not
    // views of the board.
    if (!IsResultPicturePath(path)) now[FileName(path)] = path;
  }
  bool changed = false;
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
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
    // Each name is searched once. A file replaced under the same name is not searched again until
    // StartSearches clears the flag.
    if (!p.queued) {
      p.queued = true;
      search_->Add(path);
    }
  }
  if (changed) ShowCoverage();
}

void CalibrationWindow::OnPictureSearched(const PictureSearchResult& r) {
  Guarded(app_.printer, "Picture search", [&] {
    auto it = pictures_.find(FileName(r.path));
    if (it == pictures_.end()) return;  // removed meanwhile
    Picture& p = it->second;
    p.state = !r.readable ? Picture::State::Unreadable
              : r.found   ? Picture::State::Found
                          : Picture::State::NoBoard;
    // The file's own result replaces the provisional view that take_pic stored from the live
    // corners; if the file shows no board, the picture leaves the coverage again.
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

// Writes the list line from the entry's state, for example "a.png: board found, error 0.1234 px".
// The lookup would create a missing entry, so callers pass names that are already in pictures_.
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

// Recomputes the coverage from all views instead of adjusting it, so a removed picture or a
// changed view needs no undoing. Call it after any change to a view or to the set of pictures.
void CalibrationWindow::ShowCoverage() {
  coverage_.Clear();
  int found = 0;
  for (const auto& [name, p] : pictures_) {
    // Pictures count by their view, not by their state: a found board whose view parameters could
    // not be computed is left out.
    if (!p.view) continue;
    coverage_.Add(*p.view);
    ++found;
  }
  std::array<ParameterSpan, 4> spans = coverage_.Spans();
  for (int i = 0; i < 4; ++i) {
    // Progress is a share and the bars run to 100, so 0.37 shows as 37.
    bars_[i]->setValue(static_cast<int>(std::nearbyint(100.0 * spans[i].progress)));
  }
  coverageCount_->setText(QString::fromStdString(
      "Pictures with a board: " + std::to_string(found) + " of " + std::to_string(kMinFoundViews) +
      " needed" + (coverage_.GoodEnough() ? ", coverage good" : "")));
}

void CalibrationWindow::RemoveSelectedPictures() {
  // Any window's run may be reading the pictures.
  if (g_runningWindow) {
    Say(std::string("Remove picture") + kWaitForRun);
    return;
  }
  QList<QListWidgetItem*> selected = pictureList_->selectedItems();
  if (selected.isEmpty()) {
    Say("Remove picture: no picture selected");
    return;
  }
  for (QListWidgetItem* item : selected) {
    // The file name comes from its own role, because the visible text also carries the state and
    // the error.
    std::string name = item->data(kNameRole).toString().toStdString();
    const std::string from = (fs::path(folder_) / name).string();
    std::string to, error;
    // The removed folder is used only as a real folder, never through a link.
    if (!MovePictureToRemoved(folder_, name, &to, &error)) {
      Say("Remove picture: " + error);
      // One picture that cannot be moved does not stop the others; the message line then shows the
      // last one handled, and the printer gets them all.
      continue;
    }
    Say("Remove picture: " + from + " moved to " + to);
    auto it = pictures_.find(name);
    if (it != pictures_.end()) {
      delete it->second.item;
      pictures_.erase(it);
    }
  }
  ShowCoverage();
  // Without the camera there is no counter label yet, and calling Pic_taken would create it too
  // early.
  if (label_Pic_counter_) Pic_taken();
}

void CalibrationWindow::RestorePreviousCalibration() {
  // Any window's run may be about to write the pair.
  if (g_runningWindow) {
    Say(std::string("Restore previous") + kWaitForRun);
    return;
  }
  std::string error;
  if (RestorePrevious(&error)) {
    Say("Restore previous: " + kCameraMatrixFile + " and " + kDistortionFile +
        " hold the earlier calibration again");
    ShowRestored();
  } else {
    Say("Restore previous: " + error);
  }
  UpdateGuideButtons();
}

// The one place that decides which guide buttons can be pressed; call it after each change to the
// run, the check or the last result. Actions that touch files look at the run of any window, the
// others only at this window's own job.
void CalibrationWindow::UpdateGuideButtons() {
  removePicture_->setEnabled(!g_runningWindow);
  restorePrevious_->setEnabled(!g_runningWindow && HasPreviousCalibration() && !checking());
  crossCheck_->setEnabled(!job_ && !checking() && lastRun_.has_value());
  checkCalibration_->setEnabled(!job_ && !checking() && cameraStarted_);
  boardKind_->setEnabled(!job_ && !checking());
}

// Empties what was shown for the replaced calibration, then reads the restored pair and shows its
// focal lengths and centre. A pair that cannot be read also switches the undistorted preview off.
void CalibrationWindow::ShowRestored() {
  // What the window showed belongs to the pair just replaced.
  lastRun_.reset();
  uncertaintyMap_ = PictureMap{};
  crossCheckMap_ = PictureMap{};
  while (mapChoice_->count() > 1) mapChoice_->removeItem(1);
  for (auto& [name, p] : pictures_) p.error.reset();
  for (const auto& [name, p] : pictures_) ShowPicture(name);
  // These labels exist only after the camera was started, while a restore is possible before that.
  if (QWidget* w = Widget("label_Error")) static_cast<QLabel*>(w)->setText("Total error: ");
  if (QWidget* w = Widget("Error_status")) static_cast<QLabel*>(w)->setText("Error Status: ");
  std::string error;
  cv::Mat m = Read_calibration_file(kCameraMatrixFile, &error);
  // The second file is read only when the first gave a matrix, so error still holds the first
  // failure.
  cv::Mat d = m.empty() ? cv::Mat() : Read_calibration_file(kDistortionFile, &error);
  if (m.rows != 3 || m.cols != 3 || d.empty()) {
    result_->setText(QString::fromStdString("Restored calibration cannot be read: " + error));
    undistort_.reset();
    undistortPreview_->setChecked(false);
    undistortPreview_->setEnabled(false);
    return;
  }
  result_->setText(QString::fromStdString(
      "Restored calibration (" + kCameraMatrixFile + "):\nfx " +
      FormatFixed(m.at<double>(0, 0), 2) + "  fy " + FormatFixed(m.at<double>(1, 1), 2) + "\ncx " +
      FormatFixed(m.at<double>(0, 2), 2) + "  cy " + FormatFixed(m.at<double>(1, 2), 2) +
      "\nIts errors and maps are those of the run that made it; \"Check calibration\" "
      "measures it again"));
  try {
    undistort_ = std::make_unique<UndistortPreview>(m, d);
    undistortPreview_->setEnabled(true);
  } catch (const std::invalid_argument&) {
    undistort_.reset();
    undistortPreview_->setChecked(false);
    undistortPreview_->setEnabled(false);
  }
}

// Runs work on a thread of its own and then done on the GUI thread with the line that work
// returned. One thread at a time is kept in side_. If the window was closed meanwhile, done is
// skipped and the window is deleted once no run is left.
void CalibrationWindow::RunBeside(std::function<std::string()> work,
                                  std::function<void(const std::string&)> done) {
  // Assigning over a joinable thread would end the program, so an earlier one is joined first.
  if (side_ && side_->joinable()) side_->join();
  QPointer<CalibrationWindow> self(this);
  auto finished = std::make_shared<std::function<void(const std::string&)>>(std::move(done));
  side_ = std::make_unique<std::thread>([self, work = std::move(work), finished] {
    std::string line;
    // An exception leaving a thread's function would end the program; it becomes a "failed: "
    // line, which reaches done like any other result.
    try {
      line = work();
    } catch (const cv::Exception& e) {
      line = std::string("failed: ") + e.what();
    } catch (const std::exception& e) {
      line = std::string("failed: ") + e.what();
    }
    if (!self) return;
    PostTo(self.data(), [line, finished](CalibrationWindow* w) {
      // Posting this call is the thread's last step, so the join hardly waits.
      if (w->side_ && w->side_->joinable()) w->side_->join();
      w->side_.reset();
      if (w->closeAfterRun_) {
        // A run that is still going keeps the window alive, and Finished then deletes it. Finished
        // tests side_ in the same way, so whichever ends last does the deleting.
        if (!w->job_) w->deleteLater();
        return;
      }
      Guarded(w->app_.printer, "Calibration check", [&] { (*finished)(line); });
      w->UpdateGuideButtons();
    });
  });
  UpdateGuideButtons();
}

// Calibrates two halves of the last run's views in the background and offers the difference as a
// map over the preview.
void CalibrationWindow::CrossCheckRun() {
  if (job_ || checking()) {
    Say("Cross-check: wait until the calibration run or check has ended");
    return;
  }
  if (!lastRun_) {
    Say("Cross-check: calibrate first; the cross-check splits the views of a run");
    return;
  }
  Say("Cross-check: calibrating two halves of the views");
  // The worker gets its own copy, because lastRun_ may be replaced or cleared on the GUI thread
  // while it computes.
  auto run = std::make_shared<CalibrationOutcome>(*lastRun_);
  auto report = std::make_shared<CrossCheckReport>();
  RunBeside(
      [run, report] {
        *report = RunCrossCheck(*run, cv::Mat());
        return report->line;
      },
      [this, report](const std::string& line) {
        Say(line);
        // A failed cross-check has still shown its line, but leaves the previous map in place.
        if (!report->check.valid) return;
        crossCheckMap_ = report->check.difference;
        if (mapChoice_->findText(QString::fromStdString(kCrossCheckMapEntry)) < 0)
          mapChoice_->addItem(QString::fromStdString(kCrossCheckMapEntry));
        mapChoice_->setCurrentText(QString::fromStdString(kCrossCheckMapEntry));
      });
}

// Only prepares the check: it loads the saved calibration and starts collecting. OnSighting
// gathers the views while the preview runs, and FinishCheck does the computing.
void CalibrationWindow::CheckCalibrationRun() {
  if (job_ || checking()) {
    Say("Check calibration: wait until the calibration run or check has ended");
    return;
  }
  std::string error;
  checkMatrix_ = Read_calibration_file(kCameraMatrixFile, &error);
  checkDistortion_ =
      checkMatrix_.empty() ? cv::Mat() : Read_calibration_file(kDistortionFile, &error);
  if (checkMatrix_.rows != 3 || checkMatrix_.cols != 3 || checkDistortion_.empty()) {
    Say("Check calibration: no calibration to check: " +
        (error.empty() ? kCameraMatrixFile + " is not a 3x3 matrix" : error));
    return;
  }
  // Brings the coefficients to one row with one channel, whichever way the file stored them: a 5x1
  // column becomes 1x5.
  checkDistortion_ = checkDistortion_.reshape(1, 1);
  collecting_ = true;
  checkSearches_ = 0;
  checkViews_ = CalibrationViews{};
  checkCoverage_.Clear();
  Say("Check calibration: show the board, moved and tilted, in " + std::to_string(kCheckViews) +
      " different views");
  UpdateGuideButtons();
}

void CalibrationWindow::FinishCheck() {
  // Cleared first, so that sightings already queued do not finish the same check a second time.
  collecting_ = false;
  // The views move into shared storage for the worker, and the member starts empty for the next
  // check.
  auto views = std::make_shared<CalibrationViews>(std::move(checkViews_));
  checkViews_ = CalibrationViews{};
  cv::Mat m = checkMatrix_, d = checkDistortion_;
  cv::Size picture = checkPicture_;
  RunBeside([views, m, d, picture] { return CheckDrift(*views, picture, m, d).line; },
            [this](const std::string& line) { Say("Check calibration: " + line); });
}

// Starts the calibration run on its worker. It refuses while any window has a run going, because
// all of them use the same calibration files, and while this window is checking.
void CalibrationWindow::Start_Calib() {
  if (g_runningWindow) {
    Say(std::string("Start Calibrate") + kWaitForRun);
    return;
  }
  if (checking()) {
    Say("Start Calibrate: wait until the check has ended");
    return;
  }
  // The job calls these from its worker, so each one only posts the work to the GUI thread. A job
  // that finishes at once is still handled after this function has returned, when job_ and
  // g_runningWindow are set.
  CalibrationJob::Events events;
  events.print = [this](const std::string& line) {
    PostTo(this, [line](CalibrationWindow* w) { w->Say(line); });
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
  // A runner set on the window takes the place of the real calibration.
  CalibrationJob::Runner run = runner;
  if (!run) {
    // The board is copied at the start, so the run does not read the window's board_ from its
    // thread.
    run = [board = board_](const std::vector<std::string>& args, const CalibrationHooks& hooks) {
      return RunTrustedCalibration(args, hooks, board);
    };
  }
  job_ = std::make_unique<CalibrationJob>(app_.args, std::move(events), run);
  // Set directly and not through Say, so the printer does not get this line.
  message_->setText(
      QString::fromStdString("Start Calibrate: searching the pictures in " + folder_));
  g_runningWindow = this;
  cancel_->setEnabled(true);
  progress_->setText("");
  // The live corners do not belong to the board pictures that the run will show in this label.
  Cal_label_->SetCorners({});
  UpdateGuideButtons();
}

// Only asks the run to stop. job_ stays until Finished arrives, so the window still counts as
// running and a new run is refused until then.
void CalibrationWindow::CancelRun() {
  if (!job_) return;
  job_->Cancel();
  cancel_->setEnabled(false);
  progress_->setText("Cancelling");
}

void CalibrationWindow::ShowFound(const cv::Mat& bgr) {
  Guarded(app_.printer, "Start Calibrate", [&] {
    // A picture posted before the end may arrive after it and is dropped. The type test is needed
    // because the conversion and PreviewLabel expect three 8-bit channels.
    if (!job_ || bgr.type() != CV_8UC3) return;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    Cal_label_->SetPicture(rgb);
  });
}

void CalibrationWindow::ShowProgress(const CalibrationProgress& p) {
  Guarded(app_.printer, "Start Calibrate", [&] {
    // After a cancel, progress that is still arriving must not overwrite "Cancelling".
    if (!job_ || job_->cancelRequested()) return;
    progress_->setText(QString::fromStdString(ProgressText(p)));
  });
}

// Shows a finished run: errors in the picture list, the result text, the maps, the views for a
// cross-check and the undistorted preview. A run without a calibration clears the errors and says
// so, but leaves the maps, the last run and the preview of the earlier result.
void CalibrationWindow::ShowResult(const CalibrationOutcome& outcome) {
  for (auto& [name, p] : pictures_) p.error.reset();
  for (size_t i = 0; i < outcome.viewFiles.size() && i < outcome.viewErrors.size(); ++i) {
    // A picture removed from the list during the run has no entry any more, and its error is
    // passed over.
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
  // Poorly covered edges are where the lens model is guessed, whatever the errors say.
  std::array<ParameterSpan, 4> spans = coverage_.Spans();
  // The first two spans are X and Y. With X at 0.8 and Y complete, the text warns with "X 80 %, Y
  // 100 %".
  if (coverage_.Count() > 0 && (spans[0].progress < 1.0 || spans[1].progress < 1.0)) {
    t += "Warning: edges not covered: X " + Percent(spans[0].progress) + ", Y " +
         Percent(spans[1].progress) + "; take pictures with the board near every edge\n";
  }
  t += "RMS error: " + FormatFixed(outcome.rmsError, 4) +
       " px: how far the found corners lie from where the calibration puts them, over all "
       "corners of all views\n";
  t += "Mean error: " + ShortestDecimal(outcome.Print_Error) +
       " px, the \"Total error\": that distance averaged per view, then over the views; \" OK \" "
       "when below " +
       ShortestDecimal(kErrorLimit) + ": " + (ok ? "OK" : "Not OK") + "\n";
  t += "fx " + FormatFixed(m.at<double>(0, 0), 2) + "  fy " + FormatFixed(m.at<double>(1, 1), 2) +
       "\ncx " + FormatFixed(m.at<double>(0, 2), 2) + "  cy " + FormatFixed(m.at<double>(1, 2), 2) +
       "\n";
  t += "Worst views:";
  // WorstViews gives positions in viewErrors, which are used for viewFiles as well, so the two
  // lists have to run in parallel.
  for (int i : WorstViews(outcome.viewErrors)) {
    t += "\n  " + FileName(outcome.viewFiles[i]) + " " + FormatFixed(outcome.viewErrors[i], 4) +
         " px";
  }
  const CalibrationOutcome::Trust& trust = outcome.trust;
  if (trust.mapped) {
    t += "\nUncertainty: " + FormatFixed(trust.centre, 2) + " px at the centre, " +
         FormatFixed(trust.worst, 2) + " px at worst";
    if (!trust.advice.empty()) t += "\n" + trust.advice;
  } else if (!trust.problem.empty()) {
    t += "\n" + trust.problem;
  }
  if (outcome.written) {
    t += "\nWritten: " + outcome.matrixPath + ", " + outcome.distortionPath + ", " + kResultPicture;
    if (!trust.picturePath.empty()) t += ", " + trust.picturePath + ", " + trust.textPath;
    if (outcome.previousKept) t += "\nEarlier calibration kept in " + kPreviousFolder;
  } else {
    t += "\nNothing written";
  }
  result_->setText(QString::fromStdString(t));
  // The maps belong to this run from now on.
  crossCheckMap_ = PictureMap{};
  uncertaintyMap_ = PictureMap{};
  while (mapChoice_->count() > 1) mapChoice_->removeItem(1);
  if (trust.mapped && !trust.grid.empty()) {
    uncertaintyMap_.px = trust.grid;
    uncertaintyMap_.picture = outcome.imageSize;
    uncertaintyMap_.worst = trust.worst;
    uncertaintyMap_.centre = trust.centre;
    uncertaintyMap_.edges = trust.edges;
    // The entry is only offered; the preview stays on "no map" until the operator chooses it,
    // unlike the cross-check map, which is selected at once.
    mapChoice_->addItem(QString::fromStdString(kUncertaintyMapEntry));
  }
  // Only a run whose files were written can be cross-checked, so the cross-check does not report
  // on a calibration that was not saved.
  if (outcome.written && !outcome.imagePoints.empty()) {
    lastRun_ = outcome;
  } else {
    lastRun_.reset();
  }
  // A longer result takes the room the screen has before the panel scrolls.
  if (isVisible()) FitToScreen(/*centre=*/false);
  try {
    undistort_ = std::make_unique<UndistortPreview>(m, outcome.calibration.dist);
    undistortPreview_->setEnabled(true);
  } catch (const std::invalid_argument&) {
    undistort_.reset();
    undistortPreview_->setChecked(false);
    undistortPreview_->setEnabled(false);
  }
}

// Ends the run on the GUI thread, for success, failure and cancel alike. The run is released
// before anything is shown, so other windows can start one even if showing the result fails.
void CalibrationWindow::Finished(const CalibrationOutcome& outcome) {
  job_.reset();  // the worker has nothing left to do but end
  if (g_runningWindow == this) g_runningWindow = nullptr;
  if (closeAfterRun_) {
    // A check still at work deletes the window when it ends.
    if (!side_) deleteLater();
    return;
  }
  cancel_->setEnabled(false);
  Guarded(app_.printer, "Start Calibrate", [&] {
    progress_->setText(outcome.cancelled ? "Cancelled" : "");
    auto set = [this](const char* name, const std::optional<std::string>& text) {
      // A text without a value leaves the label as it was. The labels exist here, because the
      // button that starts a run is made together with them.
      if (text) static_cast<QLabel*>(Widget(name))->setText(QString::fromStdString(*text));
    };
    set("label_Error", outcome.errorText);
    set("Error_status", outcome.statusText);
    set("Ant_pic_err_lab1", outcome.message);
    ShowResult(outcome);
  });
  UpdateGuideButtons();
}

CalibrationWindow* OpenCalibrationWindow(CalibrationServices services, QWidget* parent) {
  auto* w = new CalibrationWindow(std::move(services), parent);
  // On the main window's screen, centred on it, and never larger than that screen.
  w->adjustSize();
  w->FitToScreen(/*centre=*/true);
  w->show();
  // Fitted a second time because the size of the window's frame is known only once it has been
  // shown.
  w->FitToScreen(/*centre=*/true);
  return w;
}

CalibrationWindow* Cal_Click(CalibrationServices services, QWidget* parent) {
  CalibrationWindow* open = g_openWindow.data();
  // A closed window that waits for its worker is hidden and about to be deleted, so a new one is
  // opened instead of bringing it back. When the open window is reused, the services passed in are
  // not.
  if (open && !open->closing()) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return open;
  }
  g_openWindow = OpenCalibrationWindow(std::move(services), parent);
  return g_openWindow.data();
}

}  // namespace cvpos
