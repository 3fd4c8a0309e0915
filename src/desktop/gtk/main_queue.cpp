#include "main_queue.h"

namespace kinetta::desktop {

MainQueue::MainQueue(GMainContext* context) : context_(context ? g_main_context_ref(context) : nullptr) {}

MainQueue::~MainQueue() {
  discard();
  if (context_ != nullptr) g_main_context_unref(context_);
}

void MainQueue::discard() {
  std::lock_guard lock(mutex_);
  if (scheduled_ != nullptr) {
    g_source_destroy(scheduled_);
    g_source_unref(scheduled_);
    scheduled_ = nullptr;
  }
  tasks_.clear();
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_ != nullptr) return;
  // One idle source drains everything posted until it runs; a new one is
  // made only when the queue was empty.
  scheduled_ = g_idle_source_new();
  g_source_set_priority(scheduled_, G_PRIORITY_DEFAULT);
  g_source_set_callback(scheduled_, &MainQueue::drain, this, nullptr);
  g_source_attach(scheduled_, context_);
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    g_source_unref(queue->scheduled_);
    queue->scheduled_ = nullptr;
  }
  // Closures posted while these run form the next batch, after this one.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace kinetta::desktop
