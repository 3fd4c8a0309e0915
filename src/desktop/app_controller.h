// The desktop program's behaviour, once for every toolkit: the set-up that
// creates the service and everything around it, open_view, closing to the
// tray, the tray's actions, the exit request, the refresh pass, the page's
// commands with the worker pool, and events delivered in order through the
// main loop. The toolkit folders (gtk/, win32/) build the window, the tray,
// the notifier and the single-instance facility behind the interfaces of
// shell.h and call in here.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/blockers.h"
#include "core/clock.h"
#include "core/commands.h"
#include "core/file_system.h"
#include "core/service.h"
#include "core/status_endpoint.h"
#include "page_watchdog.h"
#include "refresh_loop.h"
#include "shell.h"
#include "tray_text.h"
#include "worker_pool.h"

namespace kinetta::desktop {

inline constexpr const char* kApplicationId = "velmar.tovari.kinetta";
inline constexpr const char* kProductName = "Kinetta";

// Start-up failures, written to the standard error stream.
inline constexpr std::string_view kCouldNotStart =
    "Kinetta could not start. Check the config directory and native dependencies.";
inline constexpr std::string_view kSetupFailed = "Failed to setup app: ";
inline constexpr std::string_view kSetupHookFailed = "error encountered during setup hook: ";

// Refusals of the bridge itself (the command never reached the service).
inline constexpr std::string_view kNotReadyMessage = "Kinetta is still starting. Try again in a moment.";
inline constexpr std::string_view kForeignPageMessage = "Commands are only accepted from the Kinetta page.";
inline constexpr std::string_view kClosingMessage = "Kinetta is closing.";

// Shown when the page's process failed too often to load it again on its own.
inline constexpr std::string_view kPageLeftUnloaded =
    "The Kinetta window stopped working several times within a minute and was not reloaded. Blocking goes on. "
    "Choose \"Do a set\" in the tray menu to load it again.";

// What the toolkit provides. Everything must outlive the controller.
struct ShellParts {
  MainLoop& loop;
  Notifier& notifier;
  InstanceListener& instance;
  // The origin the toolkit serves the page at: commands are taken only from
  // a page there.
  std::string_view page_origin;
  // Builds the tray icon and its menu (set-up, after the endpoint).
  std::function<Result<std::unique_ptr<TrayIcon>>()> build_tray;
  // Tells the user why the program ends (the standard error stream, and
  // whatever else the toolkit has for a program without a console).
  std::function<void(const std::string& text)> report_failure;
};

// What the set-up runs on; tests put temporary folders, a manual clock and
// recording blockers here.
struct SetupEnvironment {
  Clock& clock;
  FileSystem& fs;
  std::function<Result<Path>()> config_directory;
  BlockerFactory blockers;
  unsigned long process_id = 0;
  int endpoint_port = kStatusEndpointPort;
  std::chrono::milliseconds refresh_period = kRefreshPeriod;
};

class AppController {
 public:
  // Called on the main thread with the command's outcome, exactly once.
  using Reply = std::function<void(const CommandReply& result)>;

  AppController(ShellParts shell, SetupEnvironment environment);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Main thread, before the main loop runs: from now on a later start of the
  // program brings the window forward on the workout view.
  Status listen_for_later_starts();

  // Main thread. The window that open_view, closing and the events use;
  // null while there is none.
  void attach_window(PageWindow* window);

  // Main thread, once the window exists and the page has started loading:
  // the set-up. On failure the program ends ("Failed to setup app: ...").
  void start();

  // Main thread: the window could not be made, so the program ends with
  // "Failed to setup app: " and `cause`.
  void fail_start(const std::string& cause);

  // Main thread. A command message from the page at `page_uri`; `reply`
  // gets the outcome on the main thread, now or later.
  void handle_message(std::string_view page_uri, std::string_view message_json, Reply reply);

  // Main thread. Brings the window forward and tells the page which view to show.
  void open_view(std::string_view view);
  // Main thread. The window's close request: the page stops a workout camera
  // and the window hides; the program lives on in the tray.
  void close_to_tray();
  // Main thread. A tray menu item was chosen.
  void tray_action(TrayAction action);
  // Main thread. The program was started again (e.g. through the desktop's
  // own activation): the window comes forward on the workout view.
  void second_start();
  // Main thread. The tray's "Quit" (or the session ending): the hosts
  // section comes out first; if it cannot, the exit is cancelled.
  void request_exit();

  // Any thread. Delivered to the page on the main loop, after everything
  // posted before, unless another page was loaded in between.
  void emit(std::string_view name, const Json& payload);

  // Main thread. The window began to show a new page (the first load, a
  // reload, a new web process). The page numbers its requests from 1 again,
  // so replies still on their way to the earlier page, and events sent to
  // it, are dropped from now on instead of answering the new page.
  void page_replaced();
  // Main thread. The page's web process ended (crashed, or was ended because
  // it hung). True: load the page again. False: it failed too often within a
  // minute; the user is told, and the page is loaded again when the window is
  // next brought forward.
  bool page_failed();

  // Main thread. Stops the threads and lets go of the service, the endpoint,
  // the tray and the window. Safe to call more than once.
  void shutdown();

  // True once an exit was let through or start-up failed.
  bool exiting() const { return exiting_; }

 private:
  Status setup();
  void end_start(const std::string& cause);
  void refresh_pass();
  void lock_from_tray();
  void after_command(const CommandReply& result);
  bool started_again();

  ShellParts shell_;
  SetupEnvironment environment_;
  PageWindow* window_ = nullptr;
  std::unique_ptr<Service> service_;
  // The service as the commands see it: null until set-up made it and again
  // from the end on. Read by the worker threads.
  std::atomic<Service*> ready_service_ = nullptr;
  std::unique_ptr<StatusEndpoint> endpoint_;
  std::unique_ptr<TrayIcon> tray_;
  bool closing_ = false;
  // Which page load replies and events are meant for; read by the threads
  // that emit events.
  std::atomic<std::uint64_t> page_ = 0;
  PageCrashLimit page_failures_;
  bool page_left_unloaded_ = false;
  bool listening_ = false;
  std::atomic<bool> exiting_ = false;  // read by the instance listener's thread
  // The two commands that run on a worker never wait for each other's
  // results, so a small pool is enough.
  WorkerPool workers_{2};
  RefreshLoop refresh_;
};

}  // namespace kinetta::desktop
