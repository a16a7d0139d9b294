// The main window against its control table: names, kinds, texts, values, defaults, cells,
// spans, stickiness, paddings, creation order; and the View over it.

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/text_panel.h"
#include "ui/widget_table.h"

#include "ui/lamp.h"
#include "ui/main_window.h"
#include "ui/qt_view.h"
#include "ui/video_label.h"

namespace cvpos {
namespace {

// One expected grid place: row and column count from 0, and span counts columns. No row span is
// kept, because the test demands 1 for each widget.
struct Cell {
  const char* name;
  int row, col, span;
  // Compared as whole text in EveryWidgetInItsCell. A value other than "W+E" or "E" falls to the
  // last branch there and is checked as centred.
  const char* stick;  // "", "W+E", "E"
};

// Every widget of the control panel with its place.
const Cell kCells[] = {
    {"label_camera", 0, 0, 1, ""},
    {"camera_drop_1", 0, 1, 1, ""},
    {"button_calibrate", 0, 2, 1, ""},
    {"label_x4", 1, 1, 1, ""},
    {"label_Tracker_1", 2, 0, 1, ""},
    {"tracker_drop_1", 2, 1, 1, ""},
    {"button_start_multiple", 2, 2, 1, ""},
    {"button_aruco", 2, 5, 1, ""},
    {"Indicator_4", 2, 6, 1, ""},
    {"label_Tracker_2", 3, 0, 1, ""},
    {"tracker_drop_2", 3, 1, 1, ""},
    {"label_id", 3, 4, 1, "E"},
    {"entry_aruco_id", 3, 5, 1, ""},
    {"label_Tracker_3", 4, 0, 1, ""},
    {"tracker_drop_3", 4, 1, 1, ""},
    {"label_size", 4, 4, 1, "E"},
    {"entry_aruco_size", 4, 5, 1, ""},
    {"label_Delta_method", 5, 0, 1, ""},
    {"delta_drop", 5, 1, 1, ""},
    {"label_dictonary", 5, 4, 1, "E"},
    {"aruco_lib_drop", 5, 5, 1, ""},
    {"label_x2", 8, 0, 1, ""},
    {"label_x3", 9, 0, 1, ""},
    {"statusbar_1", 9, 0, 6, "W+E"},
    {"Indicator_1", 9, 6, 1, ""},
    {"statusbar_2", 10, 0, 6, "W+E"},
    {"Indicator_2", 10, 6, 1, ""},
    {"statusbar_3", 11, 0, 6, "W+E"},
    {"Indicator_3", 11, 6, 1, ""},
    {"statusbar_0", 12, 0, 6, "W+E"},
    {"label_x", 13, 0, 1, ""},
    {"button_stop_all", 13, 5, 1, ""},
    {"label_UDP", 14, 0, 1, ""},
    {"label_port", 15, 0, 1, ""},
    {"entry_port", 15, 1, 1, ""},
    {"label_ip", 16, 0, 1, ""},
    {"entry_ip", 16, 1, 1, ""},
    {"button_connect", 16, 2, 1, ""},
    {"Indicator_5_UDP", 16, 3, 1, ""},
    {"button_quit", 16, 5, 1, ""},
};

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh window,
// and texts typed or colours set in one test cannot reach the next.
class MainWindowTest : public ::testing::Test {
 protected:
  // The path must not exist: WindowTitleSizeAndGroups expects a null icon from it.
  MainWindow w{"/nonexistent/favicon.ico"};
  template <typename T>
  T* Get(const char* name) {
    // The cast gives null both for a null widget and for one of another class, so this one check
    // covers the name and the kind. EXPECT is used because ASSERT works only in functions
    // returning void.
    T* x = qobject_cast<T*>(w.Widget(name));
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
};

// Sizes are compared twice, before and after show(), so a layout pass that stretched the window on
// first display would be noticed.
TEST_F(MainWindowTest, WindowTitleSizeAndGroups) {
  EXPECT_EQ(w.windowTitle(), "Computer vision position estimation");
  // 1500x760, or wider where the panel's controls need it (fonts differ between machines).
  EXPECT_EQ(w.size(), w.defaultSize());
  EXPECT_EQ(w.size().height(), 760);
  EXPECT_GE(w.size().width(), 1500);
  EXPECT_TRUE(w.windowIcon().isNull());  // the icon file is missing: no icon, nothing else
  auto* f0 = Get<QGroupBox>("frame_0");
  auto* f1 = Get<QGroupBox>("frame_1");
  EXPECT_EQ(f0->title(), "");
  EXPECT_EQ(f1->title(), "Video");
  auto* root = qobject_cast<QGridLayout*>(w.layout());
  ASSERT_NE(root, nullptr);
  int r, c, rs, cs;
  // getItemPosition writes row and column in that order, while QPoint takes x first, so the column
  // leads below: QPoint(1, 0) for frame_1 means row 0, column 1, to the right of frame_0.
  root->getItemPosition(root->indexOf(f0), &r, &c, &rs, &cs);
  EXPECT_EQ(QPoint(c, r), QPoint(0, 0));
  root->getItemPosition(root->indexOf(f1), &r, &c, &rs, &cs);
  EXPECT_EQ(QPoint(c, r), QPoint(1, 0));
  EXPECT_EQ(f0->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
  EXPECT_EQ(f1->layout()->contentsMargins(), QMargins(3, 3, 3, 3));
  // dynamic_cast goes by the C++ type alone and needs no Q_OBJECT in the class, unlike the
  // qobject_cast inside Get.
  auto* video = dynamic_cast<VideoLabel*>(w.Widget("label_vid_1"));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->parentWidget(), f1);
  EXPECT_EQ(video->text(), "");
  // Child sizes are final only once the window is shown and its pending layout events have run.
  // Without these two lines the video label's size below could still be a provisional one.
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.size(), w.defaultSize());
  EXPECT_EQ(video->size(), QSize(1024, 720));
  // At the default size the picture area starts at the label's corner and fills it, so a 1024x720
  // frame needs no scaling or border.
  EXPECT_EQ(video->pictureRect(), QRect(0, 0, 1024, 720));
}

// Looks up each row of kCells by name, finds its item in the panel's grid and compares place,
// spans and alignment. The cell name is streamed into the failures, since the loop would otherwise
// not tell which widget was wrong.
TEST_F(MainWindowTest, EveryWidgetInItsCell) {
  auto* grid = qobject_cast<QGridLayout*>(Get<QGroupBox>("frame_0")->layout());
  ASSERT_NE(grid, nullptr);
  // The control table's widgets, and under them (and beside the camera list) the additions:
  // camera info, readout, plot switch, marker options, the target list and its label, the origin
  // buttons, messages (the unread faults inside), the telegram switch and the last telegram.
  EXPECT_EQ(grid->count(), static_cast<int>(std::size(kCells)) + 10);
  for (const Cell& cell : kCells) {
    QWidget* x = w.Widget(cell.name);
    ASSERT_NE(x, nullptr) << cell.name;
    // indexOf gives -1 for a widget that is not directly in this grid, for example one inside a
    // nested layout. The assertion stops the test before that index reaches itemAt, which would
    // return null.
    int index = grid->indexOf(x);
    ASSERT_GE(index, 0) << cell.name;
    int r, c, rs, cs;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    EXPECT_EQ(r, cell.row) << cell.name;
    EXPECT_EQ(c, cell.col) << cell.name;
    // For statusbar_1 this is 6 columns from column 0, so it covers 0 to 5 and leaves column 6 of
    // row 9 to Indicator_1.
    EXPECT_EQ(cs, cell.span) << cell.name;
    EXPECT_EQ(rs, 1) << cell.name;
    Qt::Alignment a = grid->itemAt(index)->alignment();
    std::string stick = cell.stick;
    if (stick == "W+E") {
      // An item without a horizontal flag fills the width of its cells. The mask leaves the
      // vertical flags out of the comparison, here and for "E".
      EXPECT_EQ(a & Qt::AlignHorizontal_Mask, 0) << cell.name << " stretches across";
    } else if (stick == "E") {
      EXPECT_EQ(a & Qt::AlignHorizontal_Mask, Qt::AlignRight) << cell.name;
    } else {
      // Compared without a mask: AlignCenter is the horizontal and the vertical centre flag
      // together, so both must be set and no other.
      EXPECT_EQ(a, Qt::AlignCenter) << cell.name;
    }
  }
}

// Checks the state before the operator touches anything, one group of widgets after another, each
// from its own small table.
TEST_F(MainWindowTest, TextsValuesAndDefaults) {
  struct {
    const char* name;
    const char* text;
  } labels[] = {{"label_camera", "Camera Source"},
                {"label_x4", ""},
                {"label_Tracker_1", "Tracker 1"},
                {"label_Tracker_2", "Tracker 2"},
                {"label_Tracker_3", "Tracker 3"},
                {"label_id", "Aruco id:"},
                {"label_size", "Aruco size [cm]:"},
                {"label_Delta_method", "Delta method"},
                {"label_dictonary", "Dictionary:"},
                {"label_x2", ""},
                {"label_x3", ""},
                {"statusbar_1", "Tr.1: "},
                {"statusbar_2", "Tr.2: "},
                {"statusbar_3", "Tr.3: "},
                {"statusbar_0", "Output: "},
                {"label_x", ""},
                {"label_UDP", "UDP Output:"},
                {"label_port", "Port [xxxx]:"},
                {"label_ip", "Host IP [0.0.0.0]:"}};
  for (auto l : labels) EXPECT_EQ(Get<QLabel>(l.name)->text(), l.text) << l.name;

  struct {
    const char* name;
    QStringList values;
    QString current;
  } lists[] = {
      {"tracker_drop_1", {"0", "MEDIANFLOW", "CSRT", "MOSSE"}, "MEDIANFLOW"},
      {"tracker_drop_2", {"0", "MEDIANFLOW", "CSRT", "MOSSE"}, "0"},
      {"tracker_drop_3", {"0", "MEDIANFLOW", "CSRT", "MOSSE"}, "0"},
      {"delta_drop", {"Marked object", "Senter screen"}, "Marked object"},
      {"aruco_lib_drop", {"4x4_100", "5x5_100", "Classic"}, "4x4_100"},
  };
  for (auto& l : lists) {
    auto* c = Get<QComboBox>(l.name);
    QStringList values;
    // The entries are gathered in list order, so a changed order fails as well as a missing or
    // extra entry.
    for (int i = 0; i < c->count(); ++i) values << c->itemText(i);
    EXPECT_EQ(values, l.values) << l.name;
    EXPECT_EQ(c->currentText(), l.current) << l.name;
    // An editable list accepts text that is not among its entries, which
    // ViewReadsAndWritesWidgetsByName relies on when it types "KCF typed".
    EXPECT_TRUE(c->isEditable()) << l.name;
  }
  // Each of the three entries, such as "Classic" or "4x4_100", is 7 characters long, so this width
  // shows them whole.
  EXPECT_EQ(Get<QComboBox>("aruco_lib_drop")->minimumContentsLength(), 7);

  struct {
    const char* name;
    const char* text;
    int width;
  } entries[] = {{"entry_port", "5433", 14},
                 {"entry_ip", "127.0.0.1", 14},
                 {"entry_aruco_id", "", 10},
                 {"entry_aruco_size", "", 10}};
  for (auto e : entries) {
    auto* le = Get<QLineEdit>(e.name);
    EXPECT_EQ(le->text(), e.text) << e.name;
    // A property that was never set reads as 0, and no expected width is 0, so a forgotten
    // property fails too.
    EXPECT_EQ(le->property("widthChars").toInt(), e.width) << e.name;
  }

  struct {
    const char* name;
    const char* text;
    int padX, padY;
  } buttons[] = {
      {"button_calibrate", "Calibrate", 8, 1}, {"button_start_multiple", "Start Tracker", 2, 1},
      {"button_aruco", "Aruco Start", 5, 1},   {"button_stop_all", "Stop All", 10, 2},
      {"button_connect", "Connect", 10, 2},    {"button_quit", "Quit", 10, 2}};
  for (auto b : buttons) {
    auto* pb = Get<QPushButton>(b.name);
    EXPECT_EQ(pb->text(), b.text);
    // The paddings are read from properties as well. The smallest expected value is 1, so an
    // absent one, read as 0, cannot pass.
    EXPECT_EQ(pb->property("padX").toInt(), b.padX) << b.name;
    EXPECT_EQ(pb->property("padY").toInt(), b.padY) << b.name;
    EXPECT_TRUE(pb->isEnabled()) << b.name;
  }

  for (const char* s : {"statusbar_0", "statusbar_1", "statusbar_2", "statusbar_3"}) {
    auto* l = Get<QLabel>(s);
    EXPECT_EQ(l->frameShadow(), QFrame::Sunken) << s;
    EXPECT_EQ(l->lineWidth(), 2) << s;
    // Only the horizontal part is compared; the vertical alignment of a status line is left open.
    EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << s;
    EXPECT_EQ(l->palette().color(QPalette::Window), QColor("white")) << s;
  }
  for (const char* name :
       {"Indicator_1", "Indicator_2", "Indicator_3", "Indicator_4", "Indicator_5_UDP"}) {
    auto* lamp = dynamic_cast<Lamp*>(w.Widget(name));
    ASSERT_NE(lamp, nullptr) << name;
    EXPECT_EQ(lamp->size(), QSize(20, 20));
    // The fill is a colour name as text, and empty means that none has been set yet. SetFill in
    // the view test later changes it to "yellow".
    EXPECT_EQ(lamp->fill(), "") << name << " starts unfilled";
  }
  EXPECT_EQ(w.Widget("Indicator_5_UDP")->property("oval").toString(), "my_oval_5");
}

// Creation order has visible effects in Qt: a later sibling is stacked above an earlier one, and
// the default tab order follows it. Here label_x3 comes before statusbar_1, which shares its cell.
TEST_F(MainWindowTest, CreatedInTheFixedOrder) {
  const char* order[] = {"label_camera",       "label_Tracker_1",
                         "label_Tracker_2",    "label_Tracker_3",
                         "label_Delta_method", "label_port",
                         "label_ip",           "label_x",
                         "label_x2",           "label_x3",
                         "label_x4",           "label_UDP",
                         "label_id",           "label_size",
                         "label_dictonary",    "statusbar_0",
                         "statusbar_1",        "statusbar_2",
                         "statusbar_3",        "Indicator_1",
                         "Indicator_2",        "Indicator_3",
                         "Indicator_4",        "Indicator_5_UDP",
                         "button_quit",        "button_start_multiple",
                         "button_stop_all",    "button_calibrate",
                         "button_aruco",       "button_connect",
                         "camera_drop_1",      "tracker_drop_1",
                         "tracker_drop_2",     "tracker_drop_3",
                         "delta_drop",         "aruco_lib_drop",
                         "entry_port",         "entry_ip",
                         "entry_aruco_id",     "entry_aruco_size",
                         // the additions, after every widget of the control table
                         "camera_info",        "readout",
                         "plot_shown",         "label_target",
                         "aruco_target_drop",  "messages",
                         "show_telegrams",     "last_telegram"};
  QStringList created;
  // children() keeps the order in which children were added, but also holds objects that are not
  // widgets, such as the layout, so these are skipped. Widgets without an object name are skipped
  // too and may stand anywhere.
  for (QObject* o : w.Widget("frame_0")->children()) {
    if (o->isWidgetType() && !o->objectName().isEmpty()) created << o->objectName();
  }
  QStringList want;
  for (const char* n : order) want << n;
  // Whole lists are compared, so a swapped, missing or additional named widget fails.
  EXPECT_EQ(created, want);
  QStringList top;
  for (QObject* o : w.children()) {
    // Names are not filtered here, so an unnamed widget placed directly in the window would show
    // up as an empty string and fail.
    if (o->isWidgetType()) top << o->objectName();
  }
  EXPECT_EQ(top, (QStringList{"frame_0", "frame_1"}));
}

// statusbar_1 and the empty label_x3 both start at row 9, column 0. If the label lay on top, it
// would cover the start of the status text.
TEST_F(MainWindowTest, StatusLineLiesOverTheEmptyLabelOfItsCell) {
  w.show();
  QApplication::processEvents();
  QWidget* panel = w.Widget("frame_0");
  QWidget* status = w.Widget("statusbar_1");
  // geometry() is in the parent's coordinates, which is what childAt expects. Three pixels in from
  // the corner lies within both widgets' shared cell, and childAt returns the topmost visible
  // child there.
  QPoint inside = status->geometry().topLeft() + QPoint(3, 3);
  EXPECT_EQ(panel->childAt(inside), status);
}

TEST_F(MainWindowTest, NamesForAutomationAndAssistiveTools) {
  for (const Cell& cell : kCells) {
    QWidget* x = w.Widget(cell.name);
    EXPECT_EQ(x->objectName(), cell.name);
    EXPECT_EQ(x->accessibleDescription(), cell.name);
  }
  // Widgets without a text of their own carry their name as accessible name too.
  for (const char* n : {"camera_info", "readout", "plot_shown", "messages", "plot"}) {
    QWidget* x = w.Widget(n);
    ASSERT_NE(x, nullptr) << n;
    EXPECT_EQ(x->objectName(), n);
    EXPECT_EQ(x->accessibleDescription(), n);
  }
  // Screen readers get the label's words or the value (tests/ui/accessibility_test.cpp); the
  // widget names stay in the descriptions.
  for (const char* n : {"button_quit", "label_camera"}) {
    // With no accessible name set, Qt offers the widget's own text to screen readers; a name set
    // here would replace "Quit" with something else.
    EXPECT_EQ(w.Widget(n)->accessibleName(), "") << n << " keeps its text as accessible name";
  }
}

// Holds the window and the text panel to the same table, so code that addresses widgets by name
// meets the same names and starting texts in both.
TEST_F(MainWindowTest, TheSharedWidgetTableNamesWhatTheWindowHas) {
  QtView view;
  view.Attach(&w);
  for (const WidgetEntry& entry : MainWindowWidgets()) {
    QWidget* x = w.Widget(entry.name);
    ASSERT_NE(x, nullptr) << entry.name;
    // Starting texts are compared for lists and entries only; for the other kinds the test asks
    // just that the widget exists.
    if (entry.kind == WidgetKind::List || entry.kind == WidgetKind::Entry) {
      EXPECT_EQ(view.Text(entry.name), entry.initialText) << entry.name;
    }
    // A new panel for each entry, so its text is the starting one and not something written
    // earlier.
    TextPanel panel;
    if (entry.kind == WidgetKind::List || entry.kind == WidgetKind::Entry) {
      EXPECT_EQ(panel.Text(entry.name), entry.initialText) << "the text panel starts as the window";
    }
  }
  // A name the window lacks is refused by both, never silently recorded.
  TextPanel panel;
  // The names are near misses of real ones, by a digit or a trailing letter. Writing and reading
  // must both throw, so a typing mistake in a caller shows at once.
  EXPECT_THROW(panel.SetText("statusbar_9", "x"), std::logic_error);
  EXPECT_THROW(panel.Text("entry_aruco_ids"), std::logic_error);
  EXPECT_THROW(view.SetFill("Indicator_6", "red"), std::logic_error);
}

TEST_F(MainWindowTest, ViewReadsAndWritesWidgetsByName) {
  QtView view;
  view.Attach(&w);
  // setEditText changes the edit field without adding an entry, so the view has to read the
  // current text and not the selected item.
  Get<QComboBox>("tracker_drop_2")->setEditText("KCF typed");
  EXPECT_EQ(view.Text("tracker_drop_2"), "KCF typed");  // a typed text reaches the reader
  EXPECT_EQ(view.Text("entry_ip"), "127.0.0.1");
  view.SetText("statusbar_1", "Tr.1:  CSRT \tx: -10\ty: -11\tz: 2");
  EXPECT_EQ(Get<QLabel>("statusbar_1")->text(), "Tr.1:  CSRT \tx: -10\ty: -11\tz: 2");
  view.SetFill("Indicator_2", "yellow");
  auto* lamp = dynamic_cast<Lamp*>(w.Widget("Indicator_2"));
  EXPECT_EQ(lamp->fill(), "yellow");
  // SetFill also renews the tooltip, which puts the state into words for those who cannot tell the
  // colours apart.
  EXPECT_TRUE(lamp->toolTip().startsWith("Tracker 2: yellow")) << lamp->toolTip().toStdString();
  view.SetBackground("entry_ip", "pink");
  // Base is the palette role behind the text of an entry field, while the status labels above use
  // Window. The colour name is also kept in a property, checked next.
  EXPECT_EQ(Get<QLineEdit>("entry_ip")->palette().color(QPalette::Base), QColor("pink"));
  EXPECT_EQ(w.Widget("entry_ip")->property("background").toString(), "pink");
  view.SetEnabled("button_stop_all", false);
  EXPECT_FALSE(w.Widget("button_stop_all")->isEnabled());
  EXPECT_THROW(view.SetText("no_such_widget", "x"), std::logic_error);
  // Choices restored from the settings file go into lists and entries.
  view.SetText("tracker_drop_1", "MOSSE");
  EXPECT_EQ(Get<QComboBox>("tracker_drop_1")->currentText(), "MOSSE");
  view.SetText("entry_port", "6000");
  EXPECT_EQ(Get<QLineEdit>("entry_port")->text(), "6000");

  // cv::Mat takes rows first, so this is 1024 wide and 720 high. The scalar follows the channel
  // order: blue 30, green 20, red 10, alpha 255.
  cv::Mat bgra(720, 1024, CV_8UC4, cv::Scalar(30, 20, 10, 255));
  view.SetPicture(bgra);
  const QImage& img = w.video()->image();
  ASSERT_EQ(img.size(), QSize(1024, 720));
  // Equal addresses prove that the image uses the matrix's own memory, so bgra must stay alive and
  // unchanged while the image is being read.
  EXPECT_EQ(img.constBits(), bgra.data) << "the label shows the picture without copying it";
  EXPECT_EQ(img.format(), QImage::Format_RGB32) << "Qt's own layout: drawing converts nothing";
  // QColor takes red first, so the scalar's (30, 20, 10) reads back as (10, 20, 30). Swapped
  // channels would give the reverse.
  EXPECT_EQ(img.pixelColor(5, 5), QColor(10, 20, 30));
}

// Builds its own window because the fixture's icon path does not exist. The list of sizes shows
// that a picture was really found, not just that a path was given.
TEST(MainWindowIcon, ReadsTheIconFile) {
  MainWindow w(QString(CVPOS_SOURCE_DIR) + "/workdir/favicon.ico");
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_FALSE(w.windowIcon().availableSizes().isEmpty());
}

}  // namespace
}  // namespace cvpos
