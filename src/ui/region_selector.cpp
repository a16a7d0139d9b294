/*
 * Lets the operator draw a box on a still picture in a modal dialog and returns it in camera
 * pixels. RegionCanvas keeps the box in camera pixels whatever the display scale; mouse points are
 * converted on the way in and the box is scaled only for painting. Mouse and arrow keys both end
 * in RegionCanvas::Changed, which repaints and, through onChange, updates the dialog's text line.
 * RegionSelector handles the keys and stores the result; SelectRegionOnScreen sizes, centres and
 * runs the dialog.
 */
#include "ui/region_selector.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

namespace cvpos {

namespace {

// Room kept around the picture for the window's frame and title bar, which the window manager
// adds outside the window.
constexpr int kFrameAllowancePx = 40;
// Share of the picture's side an arrow key moves or sizes the box by (Ctrl: one pixel).
constexpr int kStepsPerSide = 50;
// Share of the picture's sides the box made by the keyboard takes.
constexpr int kFirstBoxShare = 4;

// A side of 1920 gives steps of 38 pixels, one of 1080 steps of 21. Sides under 50 would give 0,
// so the step is at least 1.
int Step(int side, Qt::KeyboardModifiers mods) {
  if (mods & Qt::ControlModifier) return 1;
  return std::max(1, side / kStepsPerSide);
}

}  // namespace

RegionCanvas::RegionCanvas(const cv::Mat& bgr, double scale, QWidget* parent)
    : QWidget(parent), picture_(bgr.cols, bgr.rows), scale_(scale) {
  cv::Mat shown;
  // At least one pixel each way, because cv::resize rejects an empty size.
  const cv::Size size(std::max(1, static_cast<int>(bgr.cols * scale)),
                      std::max(1, static_cast<int>(bgr.rows * scale)));
  cv::resize(bgr, shown, size, 0, 0, cv::INTER_AREA);
  cv::Mat rgb;
  if (shown.channels() == 1) {
    cv::cvtColor(shown, rgb, cv::COLOR_GRAY2RGB);
  } else if (shown.channels() == 4) {
    cv::cvtColor(shown, rgb, cv::COLOR_BGRA2RGB);
  } else {
    cv::cvtColor(shown, rgb, cv::COLOR_BGR2RGB);
  }
  // This QImage only borrows the pixels of rgb, which is freed at the end of the constructor;
  // copy() gives image_ its own. The row step is passed because rows need not be aligned as QImage
  // assumes by default.
  image_ = QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888)
               .copy();
  setFixedSize(image_.size());
  setCursor(Qt::CrossCursor);
}

// At scale 0.5, widget x 101 becomes camera x 202. The upper limit is the width itself, not the
// last column, because a cv::Rect excludes its far edge: a drag to the border must still take in
// the last column. Drags outside the widget end at the border.
cv::Point RegionCanvas::ToPicture(const QPoint& p) const {
  // Truncated toward zero like every pixel point, then kept inside the picture.
  const int x = static_cast<int>(p.x() / scale_);
  const int y = static_cast<int>(p.y() / scale_);
  return {std::clamp(x, 0, picture_.width), std::clamp(y, 0, picture_.height)};
}

// Cuts the box to the picture; one without area or wholly outside becomes empty. Move and Resize
// rely on the box lying inside, since std::clamp needs its lower limit not to exceed its upper
// one.
void RegionCanvas::SetBox(const cv::Rect& box) {
  box_ = box & cv::Rect(0, 0, picture_.width, picture_.height);
  Changed();
}

// Without a box the first call makes one in the middle and ignores dx and dy: a 640 x 480 picture
// gives 160 x 120 at (240, 180). After that the box moves with its size kept and stops at the
// border.
void RegionCanvas::Move(int dx, int dy) {
  if (box_.empty()) {
    const cv::Size s(std::max(1, picture_.width / kFirstBoxShare),
                     std::max(1, picture_.height / kFirstBoxShare));
    box_ = cv::Rect((picture_.width - s.width) / 2, (picture_.height - s.height) / 2, s.width,
                    s.height);
  } else {
    box_.x = std::clamp(box_.x + dx, 0, picture_.width - box_.width);
    box_.y = std::clamp(box_.y + dy, 0, picture_.height - box_.height);
  }
  Changed();
}

// The top left corner stays put and the far edges move. The box shrinks to one pixel at the least,
// so the keys cannot make it empty or turn it over.
void RegionCanvas::Resize(int dw, int dh) {
  if (box_.empty()) {
    Move(0, 0);
    return;
  }
  box_.width = std::clamp(box_.width + dw, 1, picture_.width - box_.x);
  box_.height = std::clamp(box_.height + dh, 1, picture_.height - box_.y);
  Changed();
}

void RegionCanvas::Changed() {
  update();
  if (onChange) onChange();
}

void RegionCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image_);
  if (box_.empty()) return;
  const QRectF r(box_.x * scale_, box_.y * scale_, box_.width * scale_, box_.height * scale_);
  // A green line over a wider black one stays visible on bright and dark pictures alike.
  p.setPen(QPen(Qt::black, 3));
  p.drawRect(r);
  p.setPen(QPen(QColor(0, 255, 0), 1));
  p.drawRect(r);
}

void RegionCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  anchor_ = ToPicture(e->pos());
  // A press discards the old box, so a click without a drag leaves no box.
  SetBox(cv::Rect());
}

void RegionCanvas::mouseMoveEvent(QMouseEvent* e) {
  // The anchor is set only by a left press, so moves outside such a drag change nothing.
  if (!anchor_) return;
  // The rectangle is built from two opposite corners in any order, so a drag may go in any
  // direction.
  SetBox(cv::Rect(*anchor_, ToPicture(e->pos())));
}

void RegionCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!anchor_ || e->button() != Qt::LeftButton) return;
  SetBox(cv::Rect(*anchor_, ToPicture(e->pos())));
  anchor_.reset();
}

// The tighter side decides, and the picture is not enlarged. A 1920 x 1080 picture in a 1920 x
// 1040 room with 32 x 112 reserved gets the smaller of 0.983 and 0.859. The lower limit also
// covers a room smaller than the reserve, where the quotient is negative.
double RegionSelector::FitScale(cv::Size picture, QSize room, QSize reserved) {
  if (picture.width <= 0 || picture.height <= 0) return 1.0;
  const double w = static_cast<double>(room.width() - reserved.width()) / picture.width;
  const double h = static_cast<double>(room.height() - reserved.height()) / picture.height;
  return std::clamp(std::min(w, h), 0.05, 1.0);
}

RegionSelector::RegionSelector(const cv::Mat& bgr, const QSize& room, QWidget* parent)
    : QDialog(parent) {
  setObjectName("roi_selector");
  setWindowTitle("ROI selector");
  setAccessibleDescription("roi_selector");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* instruction = new QLabel(kRegionSelectorInstruction, this);
  instruction->setObjectName("roi_instruction");
  instruction->setAccessibleDescription("roi_instruction");
  instruction->setWordWrap(true);
  boxText_ = new QLabel(this);
  boxText_->setObjectName("roi_box");
  boxText_->setAccessibleDescription("roi_box");
  layout->addWidget(instruction);
  layout->addWidget(boxText_);
  // Both text lines, the margins and the frame the window manager adds.
  const int textHeight = instruction->fontMetrics().lineSpacing() * 3 + 12;
  // The text height depends on the font, so the labels must exist before the scale can be worked
  // out, and the canvas is made after it.
  const QSize reserved(12 + kFrameAllowancePx / 2, textHeight + 12 + kFrameAllowancePx);
  const double scale = FitScale(cv::Size(bgr.cols, bgr.rows), room, reserved);
  // The wrapped instruction must not widen the window beyond the picture.
  instruction->setMaximumWidth(std::max(200, static_cast<int>(bgr.cols * scale)));
  canvas_ = new RegionCanvas(bgr, scale, this);
  canvas_->setObjectName("roi_picture");
  canvas_->setAccessibleName("Camera picture to draw the box on");
  canvas_->setAccessibleDescription("roi_picture");
  canvas_->onChange = [this] { ShowBox(); };
  layout->addWidget(canvas_, 0, Qt::AlignCenter);
  // The window keeps to the layout's size hint, so the operator cannot resize it away from the
  // fixed-size canvas.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setFocusPolicy(Qt::StrongFocus);
  ShowBox();
}

void RegionSelector::ShowBox() {
  const cv::Rect b = canvas_->box();
  QString text = b.empty() ? QString("No box yet")
                           : QString("Box: x %1, y %2, %3 x %4 camera pixels")
                                 .arg(b.x)
                                 .arg(b.y)
                                 .arg(b.width)
                                 .arg(b.height);
  // The percentage is cut, not rounded: 0.859 shows as 85 %. The box figures above it stay in
  // camera pixels.
  if (canvas_->scale() < 1.0) {
    text += QString("  (picture shown at %1 %)").arg(static_cast<int>(canvas_->scale() * 100));
  }
  boxText_->setText(text);
  boxText_->setAccessibleName(text);
}

void RegionSelector::keyPressEvent(QKeyEvent* e) {
  const cv::Size pic = canvas_->pictureSize();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const int sx = Step(pic.width, mods);
  const int sy = Step(pic.height, mods);
  const bool size = mods & Qt::ShiftModifier;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Confirming without a box returns an empty rectangle, the same as cancelling, so the caller
      // has one case to test.
      result_ = canvas_->box();
      accept();
      return;
    case Qt::Key_Escape:
    case Qt::Key_C:
      // Escape is handled here rather than left to QDialog so that the result is emptied before
      // the dialog closes.
      result_ = cv::Rect();
      reject();
      return;
    case Qt::Key_Left:
      // With Shift the arrows size the box: left and up shrink it, right and down enlarge it.
      size ? canvas_->Resize(-sx, 0) : canvas_->Move(-sx, 0);
      return;
    case Qt::Key_Right:
      size ? canvas_->Resize(sx, 0) : canvas_->Move(sx, 0);
      return;
    case Qt::Key_Up:
      size ? canvas_->Resize(0, -sy) : canvas_->Move(0, -sy);
      return;
    case Qt::Key_Down:
      size ? canvas_->Resize(0, sy) : canvas_->Move(0, sy);
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

// Blocks until the dialog is closed. The screen's available area leaves out panels and task bars;
// with no screen known, 1024 x 768 is assumed.
cv::Rect SelectRegionOnScreen(const cv::Mat& bgr, QWidget* parent) {
  QScreen* screen =
      parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  RegionSelector selector(bgr, room.size(), parent);
  // Settles the layout first, since the size read below is needed for centring before the dialog
  // has been shown.
  selector.adjustSize();
  // Centred on the screen the main window is on.
  const QSize size = selector.size();
  // If the dialog is larger than the room, its top left corner stays at the room's corner instead
  // of moving off the screen.
  selector.move(room.x() + std::max(0, (room.width() - size.width()) / 2),
                room.y() + std::max(0, (room.height() - size.height()) / 2));
  selector.exec();
  return selector.result();
}

}  // namespace cvpos
