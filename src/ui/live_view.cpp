#include "ui/live_view.h"

#include "camera/frame_loop.h"
#include "engine/display_picture.h"
#include "session/session.h"
#include "util/guard.h"

namespace cvpos {

void ShowPicture(View& view, const cv::Mat& bgr) {
  // A new buffer per picture: the label keeps the previous one alive until it is replaced.
  cv::Mat picture;
  MakeDisplayPicture(bgr, picture);
  view.SetPicture(picture);
}

LiveView::LiveView(Scheduler& sched, View& view, const Printer& printer, Session& session)
    : sched_(sched), view_(view), printer_(printer), session_(session) {}

void LiveView::Show_frames_one() {
  Guarded(printer_, "Show_frames_one", [&] {
    const std::shared_ptr<FrameLoop>& frames = session_.frames();
    if (frames) frames->Watch();  // tells a camera that stopped delivering
    const Mode mode = session_.mode();
    // While idle nothing is measured; the measurement still tells whether pictures come.
    const bool noPicture = !frames || !frames->Latest() || frames->inOutage();
    if (mode == Mode::Idle && noPicture != session_.latest().noPicture) session_.Refresh();
    // While a mode runs, the engine shows the frames it measured, with their overlays.
    if (mode != Mode::Idle) return;
    FramePtr frame = frames ? frames->Latest() : nullptr;
    // Nothing new: the label keeps its last picture.
    if (!frame || frame->number == shownFrame_) return;
    shownFrame_ = frame->number;
    ShowPicture(view_, frame->image);
  });
  sched_.ScheduleOnce(kLiveViewPeriodMs, [this] { Show_frames_one(); });
}

}  // namespace cvpos
