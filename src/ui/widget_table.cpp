/*
 * Holds the fixed table of window widgets and finds entries in it by name. The table is built once
 * and shared, so the pointers that the lookup hands out stay valid for the rest of the program. A
 * new widget needs a row here before the lookup can find it.
 */
#include "ui/widget_table.h"

namespace cvpos {

const std::vector<WidgetEntry>& MainWindowWidgets() {
  using K = WidgetKind;
  // A local static is built on the first call, even if two threads make it at once. Being const,
  // it never reallocates, which would move the entries.
  static const std::vector<WidgetEntry> table = {
      {"frame_0", K::Panel, ""},
      {"frame_1", K::Panel, "Video"},
      {"label_vid_1", K::Video, ""},
      {"label_camera", K::Label, "Camera Source"},
      {"label_Tracker_1", K::Label, "Tracker 1"},
      {"label_Tracker_2", K::Label, "Tracker 2"},
      {"label_Tracker_3", K::Label, "Tracker 3"},
      {"label_Delta_method", K::Label, "Delta method"},
      {"label_port", K::Label, "Port [xxxx]:"},
      {"label_ip", K::Label, "Host IP [0.0.0.0]:"},
      {"label_x", K::Label, ""},
      {"label_x2", K::Label, ""},
      {"label_x3", K::Label, ""},
      {"label_x4", K::Label, ""},
      {"label_UDP", K::Label, "UDP Output:"},
      {"label_id", K::Label, "Aruco id:"},
      {"label_size", K::Label, "Aruco size [cm]:"},
      {"label_dictonary", K::Label, "Dictionary:"},
      {"statusbar_0", K::StatusLine, "Output: "},
      {"statusbar_1", K::StatusLine, "Tr.1: "},
      {"statusbar_2", K::StatusLine, "Tr.2: "},
      {"statusbar_3", K::StatusLine, "Tr.3: "},
      {"Indicator_1", K::Lamp, ""},
      {"Indicator_2", K::Lamp, ""},
      {"Indicator_3", K::Lamp, ""},
      {"Indicator_4", K::Lamp, ""},
      {"Indicator_5_UDP", K::Lamp, ""},
      {"button_quit", K::Button, "Quit"},
      {"button_start_multiple", K::Button, "Start Tracker"},
      {"button_stop_all", K::Button, "Stop All"},
      {"button_calibrate", K::Button, "Calibrate"},
      {"button_aruco", K::Button, "Aruco Start"},
      {"button_connect", K::Button, "Connect"},
      {"camera_drop_1", K::List, "0"},
      {"tracker_drop_1", K::List, "MEDIANFLOW"},
      {"tracker_drop_2", K::List, "0"},
      {"tracker_drop_3", K::List, "0"},
      {"delta_drop", K::List, "Marked object"},
      {"aruco_lib_drop", K::List, "4x4_100"},
      {"aruco_target_drop", K::List, "single"},
      {"entry_port", K::Entry, "5433"},
      {"entry_ip", K::Entry, "127.0.0.1"},
      {"entry_aruco_id", K::Entry, ""},
      {"entry_aruco_size", K::Entry, ""},
  };
  // Returned by reference: FindWidget gives out addresses of these entries, and those of a copy
  // would dangle.
  return table;
}

const WidgetEntry* FindWidget(const std::string& name) {
  for (const WidgetEntry& w : MainWindowWidgets()) {
    // This compares the characters, not the pointers, and case counts: "Indicator_1" is found,
    // "indicator_1" is not.
    if (name == w.name) return &w;
  }
  return nullptr;
}

}  // namespace cvpos
