#pragma once
// The video label `label_vid_1`: shows the displayed picture (1024x720, 32-bit BGRA) without
// copying or converting it, and a placeholder until the first picture arrives. Its preferred
// size is the picture's; given another size it keeps the picture's proportions and scales the
// drawing, so the window can shrink to a small screen or grow.

#include <QImage>
#include <QLabel>

#include <opencv2/core.hpp>

namespace cvpos {

class VideoLabel : public QLabel {
 public:
  // The smallest size the picture is drawn at.
  static constexpr int kMinWidth = 256;

  explicit VideoLabel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // Where the picture is drawn inside the label.
  QRect pictureRect() const;
  // Keeps the picture (sharing its pixels) until the next one replaces it.
  void SetPicture(const cv::Mat& rgb);
  const QImage& image() const { return image_; }
  // How many pictures have been set since start-up.
  long pictureCount() const { return count_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  cv::Mat pixels_;
  QImage image_;
  long count_ = 0;
};

// Wraps a displayed picture (8-bit BGRA, Qt's RGB32) or an 8-bit RGB picture as a QImage sharing
// its pixels; the Mat must outlive the image.
QImage WrapRgb(const cv::Mat& rgb);

}  // namespace cvpos
