#include "session/frame_pump.h"

#include "app/display.h"
#include "util/guard.h"
#include "camera/frame_loop.h"
#include "session/session.h"

namespace cvpos {

void Show_frames_one(App& app) {
  Guarded(app, "Show_frames_one", [&] {
    if (app.frames) app.frames->Watch();  // tells a camera that stopped delivering
    const Mode mode = app.session ? app.session->mode() : Mode::Idle;
    // While idle nothing is measured; the measurement still tells whether pictures come.
    const bool noPicture = !app.frames || !app.frames->Latest() || app.frames->inOutage();
    if (mode == Mode::Idle && app.session && noPicture != app.measurement.noPicture) {
      app.session->Refresh();
    }
    // While a mode runs, the engine shows the frames it measured, with their overlays.
    if (mode != Mode::Idle) return;
    FramePtr frame = app.frames ? app.frames->Latest() : nullptr;
    // Nothing new: the label keeps its last picture.
    if (!frame || frame->number == app.shownFrame) return;
    app.shownFrame = frame->number;
    ShowPicture(app, frame->image);
  });
  app.sched.ScheduleOnce(app.tms, [&app] { Show_frames_one(app); });
}

}  // namespace cvpos
