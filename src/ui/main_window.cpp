#include "ui/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QIcon>

namespace cvpos {

namespace {

const QStringList kTrackerKinds = {"0", "MEDIANFLOW", "CSRT", "MOSSE"};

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
  e->setAccessibleName(name);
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
  video_->setAccessibleName("label_vid_1");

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
  root->addWidget(frame_0_, 0, 0, Qt::AlignTop);
  root->addWidget(frame_1_, 0, 1, Qt::AlignTop);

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

}  // namespace cvpos
