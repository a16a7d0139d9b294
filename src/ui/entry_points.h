#pragma once
// The mode buttons' handlers as the window calls them: each reads the panel, builds typed
// settings and calls the session. Nothing here keeps state of the mode.

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "camera/frame.h"
#include "marker/aruco.h"
#include "ui/view.h"
#include "util/busy.h"
#include "util/printer.h"

namespace cvpos {

class Session;

// What the region selection gave: the frame the operator drew on (nullptr when there was no
// picture to select on) and the box (empty when the operator cancelled or drew nothing).
struct RegionSelection {
  FramePtr frame;
  cv::Rect box;
};

class ModeButtons {
 public:
  ModeButtons(Session& session, View& view, const Printer& printer, BusyFlag& busy)
      : session_(session), view_(view), printer_(printer), busy_(busy) {}

  // Freezes the newest frame and lets the operator draw a box on it (selectRegion, else
  // OpenCV's selectROI in the window "ROI selector"). The busy flag names the selection while
  // it runs.
  RegionSelection SelectRegion();
  // The box alone.
  cv::Rect New_ROI() { return SelectRegion().box; }

  // "Start Tracker": the three tracker lists and the delta method, a box drawn on a still frame,
  // then tracking on that very frame.
  void Click_multi_start();
  // "Stop All".
  void Stop_all_trackers();
  // "Aruco Start": the marker entries, the dictionary list and the calibration files, then marker
  // mode with the marker options.
  void Aruco_Click();

  // The opt-in marker options in force (command line, settings, the window's check boxes).
  MarkerOptions markerOptions;
  // Shows the operator a how-to sentence in the window (the region selector's keys); empty
  // without a window.
  std::function<void(const std::string&)> hint;
  // Lets the operator draw a box on a frame; empty means OpenCV's selectROI ("ROI selector").
  std::function<cv::Rect(const cv::Mat&)> selectRegion;

 private:
  Session& session_;
  View& view_;
  const Printer& printer_;
  BusyFlag& busy_;
};

}  // namespace cvpos
