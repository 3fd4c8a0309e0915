// The heartbeat of enforcement: a thread of its own that runs one refresh
// step at once and then every period until it is stopped. Stopping wakes it
// from its sleep, so the exit request never waits out a period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kinetta::desktop {

inline constexpr std::chrono::milliseconds kRefreshPeriod{2000};

class RefreshLoop {
 public:
  RefreshLoop(std::function<void()> step, std::chrono::milliseconds period);
  ~RefreshLoop();
  RefreshLoop(const RefreshLoop&) = delete;
  RefreshLoop& operator=(const RefreshLoop&) = delete;

  // Starts the thread (a running loop is left alone); the first step runs at once.
  void start();
  // Lets a step under way finish, then ends the thread. Once it returns no
  // step runs until the next start().
  void stop();
  bool running() const;

 private:
  void run();

  std::function<void()> step_;
  std::chrono::milliseconds period_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kinetta::desktop
