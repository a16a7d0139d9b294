#include "app/frame_pump.h"

#include "camera/capture.h"
#include "app/display.h"
#include "app/guard.h"

namespace cvpos {

void Show_frames_one(App& app) {
  Guarded(app, "Show_frames_one", [&] {
    // The marker tick reads and shows its own frames while marker mode runs.
    if (app.arucoRunning) return;
    cv::Mat frame;
    if (!app.cap || !app.cap->read(frame)) return;  // the label keeps its last picture
    if (app.overlay) {
      // A failing overlay must not cost the operator the picture.
      Guarded(app, "Overlay", [&] { app.overlay(frame); });
    }
    ShowPicture(app, frame);
  });
  app.sched.ScheduleOnce(app.tms, [&app] { Show_frames_one(app); });
}

}  // namespace cvpos
