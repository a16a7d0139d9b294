#include "ui/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <vector>

#include "engine/display_picture.h"
#include "ui/camera_list.h"

namespace cvpos {

namespace {

const QStringList kTrackerKinds = {"0", "MEDIANFLOW", "CSRT", "MOSSE"};

// The size the window was always built with; the panel may need more width.
const QSize kBaseSize(1500, 760);
// Height of the live plot under the video while it is shown.
constexpr int kPlotHeight = 220;
// Lines of the messages panel that stay visible however small the window.
constexpr int kLeastMessageLines = 2;

const QString kTrackerTip =
    "Kind of tracker %1: MEDIANFLOW (quick, follows a change of size), CSRT (most accurate, "
    "slowest) or MOSSE (fastest; keeps the box size, so it gives no dz). "
    "\"0\" means no tracker %1.";

const QList<QPair<QString, QString>> kTrackerLampMeanings = {
    {"lime", "the tracker follows the object"},
    {"yellow", "it follows, but its offsets once jumped (check the box)"},
    {"red", "its last update failed: the object is lost"},
    {"grey", "no tracker in this place"}};

// Tk-like stickiness: no stickiness centres the widget in its cell, "W+E" stretches it across,
// "E" pushes it to the right.
enum class Stick { None, WE, E };

Qt::Alignment AlignmentFor(Stick s) {
  switch (s) {
    case Stick::WE:
      return Qt::AlignVCenter;
    case Stick::E:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Stick::None:
      break;
  }
  return Qt::AlignCenter;
}

}  // namespace

void MainWindow::Name(QWidget* w, const char* name) {
  w->setObjectName(name);
  w->setAccessibleDescription(name);
  widgets_[name] = w;
}

QLabel* MainWindow::MakeLabel(const char* name, const QString& text) {
  auto* l = new QLabel(text, frame_0_);
  Name(l, name);
  return l;
}

QLabel* MainWindow::MakeStatusLine(const char* name, const QString& text) {
  auto* l = new QLabel(text, frame_0_);
  Name(l, name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setLineWidth(2);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, QColor("white"));
  l->setPalette(pal);
  l->setProperty("background", "white");
  return l;
}

Lamp* MainWindow::MakeLamp(const char* name, const char* oval) {
  auto* lamp = new Lamp(name, oval, frame_0_);
  widgets_[name] = lamp;
  return lamp;
}

QPushButton* MainWindow::MakeButton(const char* name, const QString& text, int padX, int padY) {
  auto* b = new QPushButton(text, frame_0_);
  Name(b, name);
  b->setProperty("padX", padX);
  b->setProperty("padY", padY);
  b->setStyleSheet(QString("QPushButton { padding: %1px %2px; }").arg(padY).arg(padX));
  return b;
}

QComboBox* MainWindow::MakeList(const char* name, const QStringList& values, int index,
                                int widthChars) {
  auto* c = new QComboBox(frame_0_);
  Name(c, name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(values);
  c->setCurrentIndex(index);
  if (widthChars > 0) {
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(widthChars);
    c->setProperty("widthChars", widthChars);
  }
  return c;
}

QLineEdit* MainWindow::MakeEntry(const char* name, int widthChars) {
  auto* e = new QLineEdit(frame_0_);
  Name(e, name);
  e->setProperty("widthChars", widthChars);
  e->setFixedWidth(e->fontMetrics().averageCharWidth() * widthChars + 10);
  QPalette pal = e->palette();
  pal.setColor(QPalette::Base, QColor("white"));
  e->setPalette(pal);
  e->setProperty("background", "white");
  return e;
}

MainWindow::MainWindow(const QString& iconPath) {
  setObjectName("root");
  setWindowTitle("Computer vision position estimation");
  // A missing or unreadable icon leaves the window without one; nothing else changes.
  if (QFile::exists(iconPath)) {
    QIcon icon(iconPath);
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) setWindowIcon(icon);
  }
  resize(1500, 760);

  frame_0_ = new QGroupBox(QString(), this);
  Name(frame_0_, "frame_0");
  frame_1_ = new QGroupBox("Video", this);
  Name(frame_1_, "frame_1");
  video_ = new VideoLabel(frame_1_);
  Name(video_, "label_vid_1");
  video_->setAccessibleName("Live camera picture");

  QLabel* label_camera = MakeLabel("label_camera", "Camera Source");
  QLabel* label_Tracker_1 = MakeLabel("label_Tracker_1", "Tracker 1");
  QLabel* label_Tracker_2 = MakeLabel("label_Tracker_2", "Tracker 2");
  QLabel* label_Tracker_3 = MakeLabel("label_Tracker_3", "Tracker 3");
  QLabel* label_Delta_method = MakeLabel("label_Delta_method", "Delta method");
  QLabel* label_port = MakeLabel("label_port", "Port [xxxx]:");
  QLabel* label_ip = MakeLabel("label_ip", "Host IP [0.0.0.0]:");
  QLabel* label_x = MakeLabel("label_x", "");
  QLabel* label_x2 = MakeLabel("label_x2", "");
  QLabel* label_x3 = MakeLabel("label_x3", "");
  QLabel* label_x4 = MakeLabel("label_x4", "");
  QLabel* label_UDP = MakeLabel("label_UDP", "UDP Output:");
  QLabel* label_id = MakeLabel("label_id", "Aruco id:");
  QLabel* label_size = MakeLabel("label_size", "Aruco size [cm]:");
  QLabel* label_dictonary = MakeLabel("label_dictonary", "Dictionary:");

  QLabel* statusbar_0 = MakeStatusLine("statusbar_0", "Output: ");
  QLabel* statusbar_1 = MakeStatusLine("statusbar_1", "Tr.1: ");
  QLabel* statusbar_2 = MakeStatusLine("statusbar_2", "Tr.2: ");
  QLabel* statusbar_3 = MakeStatusLine("statusbar_3", "Tr.3: ");

  Lamp* Indicator_1 = MakeLamp("Indicator_1", "my_oval_1");
  Lamp* Indicator_2 = MakeLamp("Indicator_2", "my_oval_2");
  Lamp* Indicator_3 = MakeLamp("Indicator_3", "my_oval_3");
  Lamp* Indicator_4 = MakeLamp("Indicator_4", "my_oval_4");
  Lamp* Indicator_5_UDP = MakeLamp("Indicator_5_UDP", "my_oval_5");

  QPushButton* button_quit = MakeButton("button_quit", "Quit", 10, 2);
  QPushButton* button_start_multiple = MakeButton("button_start_multiple", "Start Tracker", 2, 1);
  QPushButton* button_stop_all = MakeButton("button_stop_all", "Stop All", 10, 2);
  QPushButton* button_calibrate = MakeButton("button_calibrate", "Calibrate", 8, 1);
  QPushButton* button_aruco = MakeButton("button_aruco", "Aruco Start", 5, 1);
  QPushButton* button_connect = MakeButton("button_connect", "Connect", 10, 2);

  QComboBox* camera_drop_1 = MakeList("camera_drop_1", {"0", "1", "2", "3", "5"}, 0, 0);
  QComboBox* tracker_drop_1 = MakeList("tracker_drop_1", kTrackerKinds, 1, 0);
  QComboBox* tracker_drop_2 = MakeList("tracker_drop_2", kTrackerKinds, 0, 0);
  QComboBox* tracker_drop_3 = MakeList("tracker_drop_3", kTrackerKinds, 0, 0);
  QComboBox* delta_drop = MakeList("delta_drop", {"Marked object", "Senter screen"}, 0, 0);
  QComboBox* aruco_lib_drop = MakeList("aruco_lib_drop", {"4x4_100", "5x5_100", "Classic"}, 0, 7);

  QLineEdit* entry_port = MakeEntry("entry_port", 14);
  entry_port->setText("5433");
  QLineEdit* entry_ip = MakeEntry("entry_ip", 14);
  entry_ip->setText("127.0.0.1");
  QLineEdit* entry_aruco_id = MakeEntry("entry_aruco_id", 10);
  QLineEdit* entry_aruco_size = MakeEntry("entry_aruco_size", 10);

  // Placement, row by row.
  auto* root = new QGridLayout(this);
  root->setContentsMargins(2, 2, 2, 2);
  root->setSpacing(4);
  // The panel reaches down to the window's bottom edge (the messages fill it); the video group
  // is as tall as its picture's width asks, within the window.
  root->addWidget(frame_0_, 0, 0);
  root->addWidget(frame_1_, 0, 1, Qt::AlignTop);
  root->setColumnStretch(1, 1);

  auto* video = new QGridLayout(frame_1_);
  video->setContentsMargins(3, 3, 3, 3);
  video->addWidget(video_, 0, 0);

  auto* g = new QGridLayout(frame_0_);
  g->setContentsMargins(10, 10, 10, 10);
  auto put = [g](QWidget* w, int row, int col, int span = 1, Stick stick = Stick::None) {
    g->addWidget(w, row, col, 1, span, AlignmentFor(stick));
    w->setProperty("stick", stick == Stick::WE ? "W+E" : stick == Stick::E ? "E" : "");
  };
  put(label_camera, 0, 0);
  put(camera_drop_1, 0, 1);
  put(button_calibrate, 0, 2);
  put(label_x4, 1, 1);
  put(label_Tracker_1, 2, 0);
  put(tracker_drop_1, 2, 1);
  put(button_start_multiple, 2, 2);
  put(button_aruco, 2, 5);
  put(Indicator_4, 2, 6);
  put(label_Tracker_2, 3, 0);
  put(tracker_drop_2, 3, 1);
  put(label_id, 3, 4, 1, Stick::E);
  put(entry_aruco_id, 3, 5);
  put(label_Tracker_3, 4, 0);
  put(tracker_drop_3, 4, 1);
  put(label_size, 4, 4, 1, Stick::E);
  put(entry_aruco_size, 4, 5);
  put(label_Delta_method, 5, 0);
  put(delta_drop, 5, 1);
  put(label_dictonary, 5, 4, 1, Stick::E);
  put(aruco_lib_drop, 5, 5);
  put(label_x2, 8, 0);
  put(label_x3, 9, 0);
  put(statusbar_1, 9, 0, 6, Stick::WE);
  put(Indicator_1, 9, 6);
  put(statusbar_2, 10, 0, 6, Stick::WE);
  put(Indicator_2, 10, 6);
  put(statusbar_3, 11, 0, 6, Stick::WE);
  put(Indicator_3, 11, 6);
  put(statusbar_0, 12, 0, 6, Stick::WE);
  put(label_x, 13, 0);
  put(button_stop_all, 13, 5);
  put(label_UDP, 14, 0);
  put(label_port, 15, 0);
  put(entry_port, 15, 1);
  put(label_ip, 16, 0);
  put(entry_ip, 16, 1);
  put(button_connect, 16, 2);
  put(Indicator_5_UDP, 16, 3);
  put(button_quit, 16, 5);

  // Screen readers name each entry and list by the label in front of it.
  const std::pair<QLabel*, QWidget*> labelled[] = {
      {label_camera, camera_drop_1},     {label_Tracker_1, tracker_drop_1},
      {label_Tracker_2, tracker_drop_2}, {label_Tracker_3, tracker_drop_3},
      {label_Delta_method, delta_drop},  {label_id, entry_aruco_id},
      {label_size, entry_aruco_size},    {label_dictonary, aruco_lib_drop},
      {label_port, entry_port},          {label_ip, entry_ip}};
  for (const auto& l : labelled) {
    l.first->setBuddy(l.second);
    QString text = l.first->text();
    if (text.endsWith(':')) text.chop(1);
    l.second->setAccessibleName(text);
  }

  AddExtras();
  AddToolTips();
  AddShortcuts();
  OrderTabsByLayout();
  FitSize();
}

void MainWindow::OrderTabsByLayout() {
  // Creation order put Connect before the host and port entries; the keyboard follows the rows
  // as the eye does, left to right, and the containers' own children in their order.
  auto* g = static_cast<QGridLayout*>(frame_0_->layout());
  struct Cell {
    int row, column;
    QWidget* widget;
  };
  std::vector<Cell> cells;
  for (int i = 0; i < g->count(); ++i) {
    int row = 0, column = 0, rows = 0, columns = 0;
    g->getItemPosition(i, &row, &column, &rows, &columns);
    if (QWidget* w = g->itemAt(i)->widget()) cells.push_back({row, column, w});
  }
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::vector<QWidget*> chain;
  auto add = [&chain](QWidget* w) {
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
  };
  for (const Cell& c : cells) {
    add(c.widget);
    for (QWidget* child : c.widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      add(child);
    }
  }
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

std::vector<std::string> MainWindow::TabOrder() const {
  std::vector<std::string> out;
  QWidget* first = Widget("camera_drop_1");
  QWidget* w = first;
  do {
    if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") &&
        (w->focusPolicy() & Qt::TabFocus)) {
      out.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  } while (w && w != first && out.size() < 200);
  return out;
}

void MainWindow::AddExtras() {
  auto* g = static_cast<QGridLayout*>(frame_0_->layout());
  // None of these asks for width: the panel stays as wide as its controls make it.
  cameraInfo_ = new QLabel(frame_0_);
  Name(cameraInfo_, "camera_info");
  // A screen reader reads what the camera delivers, not the widget's name (SetCameraInfo).
  SetCameraInfo(QString());
  cameraInfo_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  g->addWidget(cameraInfo_, 0, 3, 1, 4, Qt::AlignVCenter);

  readout_ = new Readout(frame_0_);
  Name(readout_, "readout");
  readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  readout_->ShowText("idle: nothing is measured");
  g->addWidget(readout_, 17, 0, 1, 7);

  plotShown_ = new QCheckBox("Show plot", frame_0_);
  Name(plotShown_, "plot_shown");
  g->addWidget(plotShown_, 18, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);

  // The marker options, switched on for the next "Aruco Start". Below the specified rows, so
  // the specified widgets keep their places.
  auto* options = new QWidget(frame_0_);
  auto* row = new QHBoxLayout(options);
  row->setContentsMargins(0, 0, 0, 0);
  struct Option {
    const char* name;
    const char* text;
    const char* tip;
  };
  const Option markerOptions[] = {
      {"precision_check", "Precision",
       "Marker mode: corners refined to sub-pixel accuracy and the pose solved for a square "
       "(more accurate, about as fast). Takes effect at the next Aruco Start."},
      {"pose_filter_check", "Pose filter",
       "Marker mode: keeps the pose from flipping between its two solutions, refuses jumps no "
       "motion explains, and smooths it (adds about 0.15 s of lag at rest). Takes effect at "
       "the next Aruco Start."},
      {"fast_detection_check", "Fast detection",
       "Marker mode: a much faster search that finds only markers of at least 8 % of the "
       "picture side. Takes effect at the next Aruco Start."},
  };
  for (const Option& o : markerOptions) {
    auto* box = new QCheckBox(o.text, options);
    Name(box, o.name);
    box->setToolTip(o.tip);
    row->addWidget(box);
  }
  g->addWidget(options, 18, 3, 1, 4, Qt::AlignRight | Qt::AlignVCenter);

  // What marker mode measures against, with the marker entries (in a row that was empty, so
  // the window keeps its height).
  auto* targetLabel = new QLabel("Target", frame_0_);
  Name(targetLabel, "label_target");
  g->addWidget(targetLabel, 1, 4, Qt::AlignRight | Qt::AlignVCenter);
  QStringList targets;
  for (const char* t : {"single", "grid,4x3,2", "charuco,5x7,7", "map,markers.txt"}) targets << t;
  QComboBox* target = MakeList("aruco_target_drop", targets, 0, 7);
  target->setToolTip(
      "Marker mode measures against: single (the marker alone), grid,COLSxROWS,GAP (a board "
      "of markers GAP apart, ids from the Aruco id), charuco,COLSxROWS,MARKER (a ChArUco board "
      "of Aruco size squares, odd rows) or map,FILE (a marker map file). Takes effect at the "
      "next Aruco Start.");
  g->addWidget(target, 1, 5, Qt::AlignCenter);

  // The origin of the marker values: the pose now, or the target's frame again; beside "Stop
  // All" in a row that has room.
  auto* origin = new QWidget(frame_0_);
  auto* originRow = new QHBoxLayout(origin);
  originRow->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char*, const char*> originButtons[] = {
      {"button_set_origin", "Set origin"},
      {"button_clear_origin", "Clear origin"},
      {"button_print_target", "Print target"}};
  for (const auto& b : originButtons) {
    auto* button = new QPushButton(b.second, origin);
    Name(button, b.first);
    originRow->addWidget(button);
  }
  Widget("button_set_origin")
      ->setToolTip(QString("Marker mode: from now on the values are relative to the pose the "
                           "camera has now; kept until Clear origin (%1)")
                       .arg(kSetOriginKey));
  Widget("button_clear_origin")
      ->setToolTip(QString("Marker mode: the values are in the target's frame again (%1)")
                       .arg(kClearOriginKey));
  Widget("button_print_target")
      ->setToolTip(
          "Writes the chosen marker or board (target, Aruco id, Aruco size in cm, "
          "dictionary) at its true size at 300 dpi to target.png in the working "
          "folder, its parameters in the margin");
  auto* view3d = new QCheckBox("3-D view", origin);
  Name(view3d, "view3d_shown");
  view3d->setToolTip(
      "Marker mode: the target and the camera as axes with the camera's track "
      "over the last 30 s, in a window of its own");
  originRow->addWidget(view3d);
  g->addWidget(origin, 13, 2, 1, 3, Qt::AlignRight | Qt::AlignVCenter);

  messages_ = new MessagesPanel(frame_0_);
  Name(messages_, "messages");
  messages_->setAccessibleName("Messages");
  messages_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  messages_->setMinimumHeight(messages_->fontMetrics().lineSpacing() * kLeastMessageLines + 12);
  g->addWidget(messages_, 19, 0, 1, 7);
  g->setRowStretch(19, 1);
  // The unread faults sit at the top of the messages, in their room: a small screen keeps the
  // whole window.
  pinned_ = new PinnedFaults(messages_);
  Name(pinned_, "pinned_faults");
  pinned_->setAccessibleName("Unread faults");
  messages_->PinAbove(pinned_);
  pinned_->onChange = [this] { messages_->LayoutTop(); };
  messages_->onFault = [this](const MessagesPanel::Line& line) { pinned_->Pin(line); };

  telegramsShown_ = new QCheckBox("Show telegrams", frame_0_);
  Name(telegramsShown_, "show_telegrams");
  // Beside "Stop All", over the empty label of that row, and the last telegram in the empty
  // cells of the next: the panel grows no taller.
  g->addWidget(telegramsShown_, 13, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  lastTelegram_ = new QLabel(frame_0_);
  Name(lastTelegram_, "last_telegram");
  lastTelegram_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lastTelegram_->setTextFormat(Qt::PlainText);
  lastTelegram_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ShowLastTelegram(QString());
  // Right of "UDP Output:", the telegram that went out last.
  g->addWidget(lastTelegram_, 14, 1, 1, 6, Qt::AlignVCenter);
  QObject::connect(telegramsShown_, &QCheckBox::toggled, messages_,
                   [this](bool on) { messages_->SetTelegramsShown(on); });
  messages_->onTelegram = [this](const std::string& telegram) {
    ShowLastTelegram(QString::fromStdString(telegram));
  };

  plot_ = new LivePlot(frame_1_);
  Name(plot_, "plot");
  plot_->setAccessibleName("Plot of the last 30 seconds");
  plot_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  plot_->setFixedHeight(kPlotHeight);
  plot_->hide();
  static_cast<QGridLayout*>(frame_1_->layout())->addWidget(plot_, 1, 0);
  // Hidden, the plot is fed nothing; shown again, it starts afresh.
  QObject::connect(plotShown_, &QCheckBox::toggled, plot_, [this](bool on) {
    if (!on) plot_->Clear();
    plot_->setVisible(on);
  });

  // Real sources instead of fixed numbers; the program names the one it started with.
  QComboBox* cameras = cameraList();
  cameras->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cameras->setMinimumContentsLength(7);
  FillCameraList(cameras, CameraChoices("0", ListCaptureDevices()));
}

void MainWindow::AddToolTips() {
  auto tip = [this](const char* name, const QString& text) {
    if (QWidget* w = Widget(name)) w->setToolTip(text);
  };
  const QString camera =
      "Camera source, while idle: pick a capture device, the demo scene or the source the "
      "program started with, and the picture switches to it. You may also type a device number, "
      "a video file, an image sequence (frames/img_%04d.png) or a stream URL and press Enter. "
      "Locked while tracking or marker mode runs.";
  tip("label_camera", camera);
  tip("camera_drop_1", camera);
  tip("camera_info", "What the camera delivers: picture size in pixels and pictures a second");
  tip("button_calibrate",
      "Open the calibration window: save chessboard pictures and calibrate the camera "
      "(marker mode reads the result at its next start)");
  for (int i = 1; i <= 3; ++i) {
    const QString n = QString::number(i);
    tip(("label_Tracker_" + n).toLatin1().constData(), kTrackerTip.arg(i));
    tip(("tracker_drop_" + n).toLatin1().constData(), kTrackerTip.arg(i));
    tip(("statusbar_" + n).toLatin1().constData(),
        "Tracker " + n + " (Tr." + n + "): its kind and its offsets x, y, z in pixels");
    static_cast<Lamp*>(Widget(("Indicator_" + n).toLatin1().constData()))
        ->SetMeanings("Tracker " + n, kTrackerLampMeanings);
  }
  const QString delta =
      "Delta method: what the offsets dx, dy, dz are measured from. \"Marked object\": the box "
      "you drew (the offsets start at 0). \"Senter screen\": the centre of the picture.";
  tip("label_Delta_method", delta);
  tip("delta_drop", delta);
  tip("button_start_multiple",
      QString("Start Tracker (%1): freezes a picture, you draw a box around the object, and the "
              "trackers chosen above follow it").arg(kStartTrackerKey));
  tip("button_aruco",
      QString("Aruco Start (%1): measures the camera's position from the marker with the id, "
              "size and dictionary below; reads the calibration files afresh").arg(kArucoKey));
  static_cast<Lamp*>(Widget("Indicator_4"))
      ->SetMeanings("Marker mode", {{"lime", "marker mode runs"}, {"grey", "marker mode is off"}});
  const QString id =
      "Id of the ArUco marker to follow: a whole number (1 when the entry cannot be read)";
  tip("label_id", id);
  tip("entry_aruco_id", id);
  const QString size =
      "Printed side of the marker in centimetres, a positive number (10 when the entry cannot "
      "be read); x, y, z come out in this unit";
  tip("label_size", size);
  tip("entry_aruco_size", size);
  const QString dict =
      "Dictionary the marker was printed from: 4x4_100, 5x5_100 or Classic (the original "
      "ArUco set)";
  tip("label_dictonary", dict);
  tip("aruco_lib_drop", dict);
  tip("statusbar_0",
      "The output sent in the telegram: the trackers averaged (pixels), or the marker's "
      "position (marker-size unit) and angles (degrees)");
  tip("button_stop_all",
      QString("Stop All (%1): ends tracking or marker mode").arg(kStopAllKey));
  const QString port = "Port the telegrams go to, a whole number from 1 to 65535; used from the "
                       "next press of Connect";
  tip("label_port", port);
  tip("entry_port", port);
  const QString ip =
      "Host the telegrams go to: a dotted address (127.0.0.1) or a host name; used from the "
      "next press of Connect. Pink: the last send failed";
  tip("label_ip", ip);
  tip("entry_ip", ip);
  tip("label_UDP", "A telegram goes to the host and port below once a second");
  tip("button_connect",
      QString("Connect (%1): send the telegrams to the host and port entered").arg(kConnectKey));
  static_cast<Lamp*>(Widget("Indicator_5_UDP"))
      ->SetMeanings("UDP link", {{"lime", "the last telegram was sent"},
                                 {"grey", "the last send failed (host or port unusable)"}});
  tip("button_quit", "End the program");
  tip("label_vid_1", "The live camera picture, with the trackers' boxes or the marker's axes");
  tip("readout",
      "The measurement now: tracking: dx, dy, dz in pixels per tracker and combined; marker: "
      "x, y, z in the marker-size unit and roll, pitch, yaw in degrees");
  tip("plot_shown", "Show the last 30 seconds of the measurement as a plot under the picture");
  tip("plot", "The last 30 seconds of the measurement; gaps where there was none");
  tip("messages",
      "Everything the program reports, newest at the bottom. Faults and refusals carry a "
      "warning sign; a repeated line shows its count (\u00d7 3). Telegrams are listed while "
      "\"Show telegrams\" is on");
  tip("pinned_faults",
      "Faults and refusals not yet read. Click one (or select it and press Enter) once read");
  tip("show_telegrams",
      "List every telegram sent in the messages (one a second, or more at a higher rate)");
  tip("last_telegram", "The last telegram sent; while idle, empty datagrams go out");
}

void MainWindow::AddShortcuts() {
  const std::pair<const char*, const char*> keys[] = {{kStartTrackerKey, "button_start_multiple"},
                                                      {kArucoKey, "button_aruco"},
                                                      {kStopAllKey, "button_stop_all"},
                                                      {kConnectKey, "button_connect"},
                                                      {kSetOriginKey, "button_set_origin"},
                                                      {kClearOriginKey, "button_clear_origin"}};
  for (const auto& k : keys) {
    auto* button = qobject_cast<QPushButton*>(Widget(k.second));
    auto* shortcut = new QShortcut(QKeySequence(k.first), this);
    // A disabled button ignores its shortcut as it ignores a press.
    QObject::connect(shortcut, &QShortcut::activated, button, [button] { button->click(); });
  }
}

void MainWindow::FitSize() {
  // The size it always opened at: the picture at exactly 1024x720 and the panel as wide as the
  // rest of kBaseSize, or as its controls need.
  video_->setFixedSize(kDisplayWidth, kDisplayHeight);
  defaultSize_ = kBaseSize.expandedTo(minimumSizeHint());
  const QMargins m = layout()->contentsMargins();
  const int around = m.left() + m.right() + layout()->spacing();
  const int videoGroup = frame_1_->minimumSizeHint().width();
  const int panel = defaultSize_.width() - around - videoGroup;
  // The panel keeps that width; the picture takes whatever the window has beyond it.
  frame_0_->setFixedWidth(panel);
  video_->setMinimumSize(0, 0);
  video_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The layouts cache their sizes: the window's minimum must follow the picture's at once.
  frame_1_->layout()->invalidate();
  frame_1_->updateGeometry();
  layout()->invalidate();
  // The least the window needs: the panel whole and the picture at its smallest.
  const QSize least(around + panel + videoGroup - kDisplayWidth + VideoLabel::kMinWidth,
                    m.top() + m.bottom() + frame_0_->minimumSizeHint().height());
  QSize size = defaultSize_;
  // A smaller screen gets a smaller window, when the controls fit on it at all.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize room = screen->availableSize();
    if (room.width() >= least.width() && room.height() >= least.height()) {
      size = size.boundedTo(room);
    }
  }
  resize(size);
}

void MainWindow::ShowLastTelegram(const QString& telegram) {
  // Idle sends empty datagrams, which print nothing: the line says so rather than keep the
  // last measuring telegram.
  const QString shown = telegram.isEmpty() ? QString("(empty datagrams while idle)") : telegram;
  if (lastTelegram_->text() == shown) return;
  lastTelegram_->setText(shown);
  lastTelegram_->setAccessibleName("Last telegram: " + shown);
}

void MainWindow::SetCameraInfo(const QString& text) {
  if (cameraInfo_->text() == text && !cameraInfo_->accessibleName().isEmpty()) return;
  cameraInfo_->setText(text);
  cameraInfo_->setAccessibleName("Camera delivers: " + (text.isEmpty() ? QString("nothing yet") : text));
}

QComboBox* MainWindow::cameraList() const {
  return qobject_cast<QComboBox*>(Widget("camera_drop_1"));
}

QWidget* MainWindow::Widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

void MainWindow::OnClick(const std::string& button, std::function<void()> handler) {
  auto* b = qobject_cast<QPushButton*>(Widget(button));
  if (!b) return;
  QObject::connect(b, &QPushButton::clicked, b, [handler] { handler(); });
}

void MainWindow::closeEvent(QCloseEvent* e) {
  e->accept();
  if (onClose) onClose();
}

void MainWindow::AddUnderMessages(QWidget* w) {
  static_cast<QGridLayout*>(frame_0_->layout())->addWidget(w, 20, 0, 1, 7);
}

}  // namespace cvpos
