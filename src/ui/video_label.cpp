/*
 * Shows the latest picture by wrapping the Mat's buffer in a QImage, which the paint handler then
 * draws centred at the largest size that keeps its proportions. Layout and painting both work from
 * the display size constants.
 */
#include "ui/video_label.h"

#include <QPainter>

#include "engine/display_picture.h"

namespace cvpos {

QImage WrapRgb(const cv::Mat& picture) {
  if (picture.type() == CV_8UC4) {
    // The step goes along because the rows of a Mat may be longer than their pixels.
    return QImage(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step),
                  QImage::Format_RGB32);
  }
  CV_Assert(picture.type() == CV_8UC3);
  return QImage(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step),
                QImage::Format_RGB888);
}

VideoLabel::VideoLabel(QWidget* parent) : QLabel(parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize VideoLabel::sizeHint() const { return QSize(kDisplayWidth, kDisplayHeight); }

QSize VideoLabel::minimumSizeHint() const {
  return QSize(kMinWidth, heightForWidth(kMinWidth));
}

int VideoLabel::heightForWidth(int width) const {
  // For the 1024x720 picture, a width of 256 gives 256 * 720 / 1024 = 180.
  return width * kDisplayHeight / kDisplayWidth;
}

QRect VideoLabel::pictureRect() const {
  // At the picture's own size the picture fills the label exactly, pixel for pixel.
  QSize fit = QSize(kDisplayWidth, kDisplayHeight).scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
}

void VideoLabel::SetPicture(const cv::Mat& rgb) {
  pixels_ = rgb;  // shares the buffer; the caller makes a new one for every picture
  // The image only points into pixels_, so both must change together: the old buffer may already
  // be gone here.
  image_ = WrapRgb(pixels_);
  ++count_;
  update();
}

void VideoLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_.isNull()) {
    const QRect target = pictureRect();
    if (target.size() != image_.size()) {
      // Another shape of label leaves bars beside the picture, which need the window's colour.
      p.fillRect(rect(), palette().color(QPalette::Window));
      p.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    p.drawImage(target, image_);
    return;
  }
  p.fillRect(rect(), QColor(32, 32, 32));
  p.setPen(QColor(220, 220, 220));
  QFont f = font();
  f.setPointSize(f.pointSize() + 6);
  p.setFont(f);
  p.drawText(rect(), Qt::AlignCenter, tr("No camera picture yet"));
}

}  // namespace cvpos
