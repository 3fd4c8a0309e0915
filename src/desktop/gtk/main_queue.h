// Work for the GTK main loop from any thread: closures run on the main
// thread in exactly the order they were posted, whoever posted them. Tray
// labels, page events and command replies all go through one queue, so a
// refresh pass's tray update and its "gate-state" event keep their order.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace kinetta::desktop {

class MainQueue {
 public:
  // `context` null: the default main context.
  explicit MainQueue(GMainContext* context = nullptr);
  // Drops closures not yet run. No thread may post while it is destroyed.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Never runs the closure inside the call, even on the main thread.
  void post(std::function<void()> task);

  // Drops the closures not yet run (at exit, before what they use goes away).
  void discard();

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  GSource* scheduled_ = nullptr;  // the idle source that will drain the queue
};

}  // namespace kinetta::desktop
