// What the application controller needs from a desktop toolkit. Each toolkit
// folder (gtk/, win32/) implements these small interfaces; the behaviour of
// the program lives once, in AppController.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "tray_text.h"

namespace kinetta::desktop {

// The toolkit's main loop, as seen from other threads.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Any thread. Runs `task` on the main thread after everything posted
  // before it, whoever posted that; never inside the call.
  virtual void post(std::function<void()> task) = 0;
  // Main thread. Drops the tasks not yet run (at the end, before what they
  // use goes away).
  virtual void discard() = 0;
  // Main thread. Ends the loop; the process then ends with `status`.
  virtual void quit(int status) = 0;
};

// The main window with the web view that shows the page.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Main thread. Shows the window, restores it if minimised and gives it the
  // keyboard focus; each step is tried even if an earlier one failed.
  virtual void present() = 0;
  // Main thread. Hides the window; the page keeps running.
  virtual void hide() = 0;
  // Main thread. Hands one event to the page; dropped when no page can take it.
  virtual void deliver_event(std::string_view name, const Json& payload) = 0;
  // Main thread. Loads the page anew, opening `view` (after it was left
  // unloaded because its process kept failing).
  virtual void reload_page(std::string_view view) = 0;
};

// The tray icon with its menu. The menu's items call AppController::tray_action.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Main thread. Rewrites the status line, the posture line and the tooltip.
  virtual void show_texts(const TrayTexts& texts) = 0;
};

// Desktop notifications.
class Notifier {
 public:
  using Failure = std::function<void(const std::string& message)>;
  virtual ~Notifier() = default;
  // Main thread. Returns at once; if the notification cannot be shown,
  // `on_failure` gets the reason later, on the main thread.
  virtual void show(const std::string& title, const std::string& body, Failure on_failure) = 0;
};

// The running instance's side of the single-instance facility: later starts
// of the program are handed to it.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  // Calls `on_started_again` (on any thread) for every later start; it
  // answers whether this instance takes the start over.
  virtual Status listen(std::function<bool()> on_started_again) = 0;
  // Later starts are no longer answered.
  virtual void stop_listening() = 0;
};

// The tray menu's actions, top to bottom (the status line has none).
enum class TrayAction { DoASet, Posture, Settings, LockNow, Quit };

}  // namespace kinetta::desktop
