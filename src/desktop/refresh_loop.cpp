/*
 * Runs the step on its own thread with the mutex released, while stop() uses the flag and the
 * condition variable to cut the wait short.
 */
#include "refresh_loop.h"

namespace kinetta::desktop {

RefreshLoop::RefreshLoop(std::function<void()> step, std::chrono::milliseconds period)
    : step_(std::move(step)), period_(period) {}

RefreshLoop::~RefreshLoop() { stop(); }

void RefreshLoop::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void RefreshLoop::stop() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moved out under the lock but joined outside it, because run() needs the mutex to leave its
    // loop.
    finished = std::move(thread_);
  }
  wake_.notify_all();
  if (finished.joinable()) finished.join();
}

bool RefreshLoop::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

void RefreshLoop::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    step_();
    lock.lock();
    // The predicate catches a stop() made during the step, whose notification found nobody
    // waiting.
    wake_.wait_for(lock, period_, [this] { return stopping_; });
  }
}

}  // namespace kinetta::desktop
