/*
 * Builds a run's parts around one session: the sender and the panel fetch its latest measurement
 * through callbacks, while the buttons and the live view are given the session itself.
 */
#include "app/shell.h"

namespace cvpos {

namespace {

// The engine's pictures of the frames it measured go to the video label.
Session::Options WithPictures(Session::Options o, View& view) {
  // A callback the caller set is kept; this one refers to the view, which must outlive its use.
  if (!o.picture) o.picture = [&view](const cv::Mat& picture) { view.SetPicture(picture); };
  return o;
}

}  // namespace

Shell::Shell(Scheduler& s, View& v, Session::Options sessionOptions)
    : sched(s),
      view(v),
      session(std::make_shared<Session>(printer, s, WithPictures(std::move(sessionOptions), v))),
      sender(s, printer, [this]() -> const Measurement& { return session->latest(); }),
      panel(s, v, printer, [this]() -> const Measurement& { return session->latest(); }),
      buttons(*session, v, printer, busy),
      live(s, v, printer, *session) {
  sender.OnReport([this](const UdpSocket::Report& report) { ShowSendReport(view, report); });
}

Shell::~Shell() {
  session->StopEngine();
}

void Shell::UseFrames(std::shared_ptr<FrameLoop> loop) {
  frames = std::move(loop);
  session->UseFrames(frames);
}

}  // namespace cvpos
