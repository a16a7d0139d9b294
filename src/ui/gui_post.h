#pragma once
// Hands work from any thread to a widget's thread. The frame loop and the printing threads
// outlive nothing in particular, so a post after the widget is gone is dropped instead of
// reaching a destroyed object.

#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>

namespace cvpos {

class GuiPost {
 public:
  explicit GuiPost(QObject* target) : shared_(std::make_shared<Shared>()) {
    shared_->target = target;
  }
  // Call from the target's destructor (or let this object die with it).
  ~GuiPost() { Detach(); }
  GuiPost(const GuiPost&) = delete;
  GuiPost& operator=(const GuiPost&) = delete;

  void Detach() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->target = nullptr;
  }

  // A function that runs `work` on the target's thread, later; callable from any thread, and
  // harmless once the target is gone.
  std::function<void(std::function<void()>)> Poster() const {
    std::shared_ptr<Shared> shared = shared_;
    return [shared](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      // The lock keeps the target alive while the call is queued; a queued call to an object
      // that is destroyed later is discarded by Qt.
      if (shared->target) {
        QMetaObject::invokeMethod(shared->target, std::move(work), Qt::QueuedConnection);
      }
    };
  }

 private:
  struct Shared {
    std::mutex mutex;
    QObject* target = nullptr;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace cvpos
