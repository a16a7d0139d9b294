/*
 * Finds the video capture devices and turns them into the entries of a combo box.
 * ListCaptureDevices probes the nodes of a directory, CameraChoices merges them with the started
 * source and the demo, and FillCameraList stores each label as item text with its source as item
 * data. ChosenSource later reads that pair back, so label and source must stay together in one
 * item.
 */
#include "ui/camera_list.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstring>

#include <QAbstractItemView>
#include <QComboBox>

namespace cvpos {

namespace {

// "videoN" with N a device index; -1 for any other name.
int VideoIndex(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  int n = 0;
  for (const char* p = name + 5; *p; ++p) {
    // The bound is tested before the multiplication, so n stays at 999999 or below and cannot
    // overflow; a seventh digit after "video123456" gives -1.
    if (*p < '0' || *p > '9' || n > 99999) return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

}  // namespace

std::vector<CaptureDevice> ListCaptureDevices(const std::string& dir) {
  std::vector<CaptureDevice> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int index = VideoIndex(e->d_name);
    if (index < 0) continue;
    std::string path = dir + "/" + e->d_name;
    // Non-blocking: a device in use by another program still answers its capabilities.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) continue;
    // A device node of a multi-node driver describes itself in device_caps.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    const char* card = reinterpret_cast<const char*>(cap.card);
    // The driver's name sits in a fixed-size array, so strnlen stops at its end even without a
    // terminating zero.
    out.push_back({index, path, std::string(card, strnlen(card, sizeof cap.card))});
  }
  closedir(d);
  // readdir gives entries in no particular order.
  std::sort(out.begin(), out.end(),
            [](const CaptureDevice& a, const CaptureDevice& b) { return a.index < b.index; });
  return out;
}

std::vector<CameraChoice> CameraChoices(const std::string& started,
                                        const std::vector<CaptureDevice>& devices) {
  auto label = [](const CaptureDevice& d) {
    return std::to_string(d.index) + (d.card.empty() ? "" : " (" + d.card + ")");
  };
  std::vector<CameraChoice> out;
  out.push_back({started, started});
  for (const CaptureDevice& d : devices) {
    std::string source = std::to_string(d.index);
    // With "0" started and device 0 present, the first entry only gains the device's label, so the
    // device is not listed twice.
    if (source == started) {
      out.front().label = label(d);
    } else {
      out.push_back({source, label(d)});
    }
  }
  if (started != "demo") out.push_back({"demo", "demo"});
  return out;
}

void FillCameraList(QComboBox* list, const std::vector<CameraChoice>& choices) {
  list->clear();
  int widest = 0;
  for (const CameraChoice& c : choices) {
    QString label = QString::fromStdString(c.label);
    list->addItem(label, QString::fromStdString(c.source));
    widest = std::max(widest, list->fontMetrics().horizontalAdvance(label));
  }
  list->setCurrentIndex(0);
  // The list itself keeps its place in the panel; its drop-down shows whole names.
  list->view()->setMinimumWidth(widest + 40);
}

std::string ChosenSource(const QComboBox* list) {
  // Goes by the text, not the current index, which can still point at an entry after something
  // else was typed.
  const QString text = list->currentText();
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemText(i) == text) return list->itemData(i).toString().toStdString();
  }
  return text.trimmed().toStdString();
}

}  // namespace cvpos
