#pragma once
// The camera list `camera_drop_1`: the source the program started with (selected), the capture
// devices that exist, and the demo scene.

#include <string>
#include <vector>

class QComboBox;

namespace cvpos {

// A V4L2 device that can capture pictures.
struct CaptureDevice {
  int index = 0;     // N of /dev/videoN, which is what the frame source takes
  std::string path;  // "/dev/video0"
  std::string card;  // the driver's name for it ("Integrated Camera")
};

// The /dev/video* devices under `dir` that report video capture, by index.
std::vector<CaptureDevice> ListCaptureDevices(const std::string& dir = "/dev");

struct CameraChoice {
  std::string source;  // the text for the frame source factory ("0", "demo", a file)
  std::string label;   // what the list shows ("0 (Integrated Camera)")
};

// The started source first, then every capture device not already listed, then "demo".
std::vector<CameraChoice> CameraChoices(const std::string& started,
                                        const std::vector<CaptureDevice>& devices);

// Replaces the list's entries and selects the first.
void FillCameraList(QComboBox* list, const std::vector<CameraChoice>& choices);
// The source the list names now: the entry's source when its label stands in the list, else the
// typed text without surrounding blanks.
std::string ChosenSource(const QComboBox* list);

}  // namespace cvpos
