#pragma once
// The region selector "ROI selector": the frozen camera picture, scaled down to fit the screen,
// on which the operator draws the box the trackers start on. The mouse draws it; the keyboard
// alone does too: an arrow key makes a box in the middle and moves it, Shift+arrow changes its
// size (Ctrl for single pixels). Enter or Space confirms, Esc or c cancels. The box is given in
// camera pixels, whatever the scale on screen.

#include <functional>
#include <optional>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <opencv2/core.hpp>

namespace cvpos {

// The selector's instruction, shown in its window.
inline constexpr const char* kRegionSelectorInstruction =
    "Draw a box around the object with the mouse, or use the arrow keys (Shift+arrows: size). "
    "Enter or Space confirms; Esc or c cancels.";

// The picture with the box over it; all coordinates the caller sees are camera pixels.
class RegionCanvas : public QWidget {
 public:
  RegionCanvas(const cv::Mat& bgr, double scale, QWidget* parent = nullptr);

  // The box in camera pixels, inside the picture; empty before one is drawn.
  cv::Rect box() const { return box_; }
  void SetBox(const cv::Rect& box);
  // Moves the box by (dx, dy) camera pixels, or makes one in the middle when there is none.
  void Move(int dx, int dy);
  // Changes the box's width and height by (dw, dh), at least one pixel each.
  void Resize(int dw, int dh);
  double scale() const { return scale_; }
  cv::Size pictureSize() const { return picture_; }

  std::function<void()> onChange;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  cv::Point ToPicture(const QPoint& p) const;
  void Changed();

  QImage image_;
  cv::Size picture_;
  double scale_;
  cv::Rect box_;
  std::optional<cv::Point> anchor_;
};

class RegionSelector : public QDialog {
 public:
  // `room` is the space the window may take on screen (the screen's available area); the
  // picture is scaled down, never up, to fit it with the instruction and the frame.
  RegionSelector(const cv::Mat& bgr, const QSize& room, QWidget* parent = nullptr);

  RegionCanvas* canvas() const { return canvas_; }
  // The confirmed box, or an empty one when cancelled (as OpenCV's selectROI answers).
  cv::Rect result() const { return result_; }

  // The scale that fits a picture of `picture` into `room` with `reserved` pixels of height
  // (instruction) and width (margins) beside it: at most 1.
  static double FitScale(cv::Size picture, QSize room, QSize reserved);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowBox();

  RegionCanvas* canvas_ = nullptr;
  QLabel* boxText_ = nullptr;
  cv::Rect result_;
};

// Opens the selector over `parent` on the screen it is on and waits for the operator.
cv::Rect SelectRegionOnScreen(const cv::Mat& bgr, QWidget* parent);

}  // namespace cvpos
