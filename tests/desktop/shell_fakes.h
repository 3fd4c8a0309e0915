// Stand-ins for a toolkit: a main loop that the test drains on its own
// thread, a window that records what it was asked, a tray, a notifier and a
// single-instance listener. Shared by the controller's tests on both systems.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell.h"

namespace kinetta::testing {

// Tasks wait until the test runs them, on the test's thread, which plays the
// toolkit's main thread.
class FakeLoop final : public desktop::MainLoop {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void discard() override {
    std::lock_guard lock(mutex_);
    tasks_.clear();
  }
  void quit(int status) override { quit_status = status; }

  // Runs what was posted, and what that posts, until nothing is left.
  // How many tasks wait (a worker's reply posted, say).
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Waits, running nothing, until `done` holds (other threads post);
  // false after a generous bound.
  bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Runs posted tasks until `done` holds; false after a generous bound.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::optional<int> quit_status;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

struct DeliveredEvent {
  std::string name;
  Json payload;
};

class FakeWindow final : public desktop::PageWindow {
 public:
  void present() override {
    ++presented;
    visible = true;
  }
  void hide() override { visible = false; }
  void deliver_event(std::string_view name, const Json& payload) override {
    events.push_back({std::string(name), payload});
  }
  void reload_page(std::string_view view) override {
    ++reloads;
    reloaded_view = std::string(view);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const DeliveredEvent& event : events) names.push_back(event.name);
    return names;
  }
  // The payloads of the events called `name`, in order.
  std::vector<Json> payloads(const std::string& name) const {
    std::vector<Json> found;
    for (const DeliveredEvent& event : events) {
      if (event.name == name) found.push_back(event.payload);
    }
    return found;
  }

  int presented = 0;
  int reloads = 0;
  std::string reloaded_view;
  bool visible = true;
  std::vector<DeliveredEvent> events;
};

// What the tray showed, kept by the test after the tray is gone.
struct TrayRecord {
  int built = 0;
  bool alive = false;
  std::vector<desktop::TrayTexts> shown;
};

class FakeTray final : public desktop::TrayIcon {
 public:
  explicit FakeTray(TrayRecord& record) : record_(record) {
    ++record_.built;
    record_.alive = true;
  }
  ~FakeTray() override { record_.alive = false; }
  void show_texts(const desktop::TrayTexts& texts) override { record_.shown.push_back(texts); }

 private:
  TrayRecord& record_;
};

class FakeNotifier final : public desktop::Notifier {
 public:
  explicit FakeNotifier(desktop::MainLoop& loop) : loop_(loop) {}
  void show(const std::string& title, const std::string& body, Failure on_failure) override {
    shown.emplace_back(title, body);
    if (failure) {
      loop_.post([on_failure = std::move(on_failure), message = *failure] { on_failure(message); });
    }
  }

  std::optional<std::string> failure;  // set: every notification fails with this
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  desktop::MainLoop& loop_;
};

class FakeInstance final : public desktop::InstanceListener {
 public:
  Status listen(std::function<bool()> on_started_again) override {
    handler = std::move(on_started_again);
    listening = true;
    return Status::success();
  }
  void stop_listening() override { listening = false; }

  // A later start of the program, as the listener's thread would report it.
  bool start_again() { return handler(); }

  std::function<bool()> handler;
  bool listening = false;
};

}  // namespace kinetta::testing
