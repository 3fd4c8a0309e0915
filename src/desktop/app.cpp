#include "app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "automation.h"
#include "blockers.h"
#include "core/migration.h"
#include "core/service.h"
#include "core/status_endpoint.h"
#include "main_queue.h"
#include "notifier.h"
#include "page_bridge.h"
#include "page_view.h"
#include "platform/linux/single_instance.h"
#include "present_window.h"
#include "platform/platform.h"
#include "refresh_loop.h"
#include "tray.h"

namespace kinetta::desktop {
namespace {

constexpr const char* kCouldNotStart = "Kinetta could not start. Check the config directory and native dependencies.";
constexpr const char* kSetupFailed = "Failed to setup app: ";
constexpr const char* kSetupHookFailed = "error encountered during setup hook: ";

constexpr int kWindowWidth = 1120;
constexpr int kWindowHeight = 860;
constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 650;
constexpr int kWindowIconSize = 128;

// How long a second start keeps trying to hand over to the running instance,
// and how long it waits for each answer.
constexpr std::chrono::seconds kHandOverPatience{10};
constexpr std::chrono::milliseconds kAnswerPatience{1000};

// Per-user folders named by the application identifier.
Path runtime_folder() { return Path(g_get_user_runtime_dir()) / kApplicationId; }
Path data_folder() { return Path(g_get_user_data_dir()) / kApplicationId; }
Path cache_folder() { return Path(g_get_user_cache_dir()) / kApplicationId; }

void report_could_not_start(const std::string& cause) {
  std::fprintf(stderr, "%s\n%s\n", kCouldNotStart, cause.c_str());
}

// Takes the single-instance lock, or tells the instance that holds it to come
// forward (null: this start ends). An instance that is just ending may hold
// the lock without answering any more, so the lock is tried again.
Result<std::unique_ptr<platform::InstanceLock>> become_the_running_instance() {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
  for (;;) {
    auto instance = platform::claim_instance(runtime_folder());
    if (!instance || instance.value() != nullptr) return instance;
    if (platform::notify_running_instance(runtime_folder(), kAnswerPatience)) return instance;
    // Whoever holds the lock runs, even if it does not answer: never a second one.
    if (std::chrono::steady_clock::now() >= deadline) return instance;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class App {
 public:
  explicit App(std::unique_ptr<platform::InstanceLock> instance) : instance_(std::move(instance)) {}
  ~App() { shutdown(); }

  int run(char* program);

 private:
  void activate();
  void first_activation();
  Status setup();
  void fail_setup(const std::string& message);

  void open_view(std::string_view view);
  void hide_to_tray();
  void lock_from_tray();
  void request_exit();
  void refresh_pass();

  void add_actions();
  void build_window();
  bool replace_view(WebKitWebView* view);
  void shutdown();

  GtkApplication* application_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<platform::InstanceLock> instance_;
  MainQueue queue_;
  Notifier notifier_;
  PageBridge bridge_{queue_, notifier_};
  std::unique_ptr<Clock> clock_ = platform::make_system_clock();
  std::unique_ptr<FileSystem> fs_ = platform::make_file_system();
  std::unique_ptr<Service> service_;
  std::unique_ptr<StatusEndpoint> endpoint_;
  std::unique_ptr<Tray> tray_;
  RefreshLoop refresh_{[this] { refresh_pass(); }, kRefreshPeriod};

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> exiting_ = false;  // read by the instance listener's thread
  int exit_status_ = 0;
};

int App::run(char* program) {
  application_ = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  add_actions();
  g_signal_connect(application_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->activate(); }), this);

  // A later start of the program, told through the instance socket (the
  // session bus may be missing): the window comes forward on the workout.
  Status listening = instance_->listen([this] {
    // An instance on its way out leaves the start to the new process.
    if (exiting_) return false;
    queue_.post([this] {
      if (window_ != nullptr && !exiting_) open_view("pushups");
    });
    return true;
  });
  if (!listening) {
    report_could_not_start(listening.error());
    g_object_unref(application_);
    application_ = nullptr;
    return 1;
  }

  // Ending the session or a plain kill asks for the same exit as "Quit", so
  // the hosts file is restored.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->request_exit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);

  // The program has no options of its own: arguments are not passed on.
  char* arguments[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(application_), 1, arguments);
  shutdown();
  // The bus name goes before the lock, so that a start right after this one
  // finds neither and runs: closing the connection gives up every name on it
  // (nothing else uses the bus any more).
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  g_object_unref(application_);
  application_ = nullptr;
  instance_.reset();
  return exit_status_ != 0 ? exit_status_ : status;
}

void App::add_actions() {
  struct Entry {
    const char* name;
    void (*handler)(App&);
  };
  static constexpr Entry kEntries[] = {
      {"pushups", [](App& app) { app.open_view("pushups"); }},
      {"posture", [](App& app) { app.open_view("posture"); }},
      {"settings", [](App& app) { app.open_view("settings"); }},
      {"lock", [](App& app) { app.lock_from_tray(); }},
      {"quit", [](App& app) { app.request_exit(); }},
  };
  for (const Entry& entry : kEntries) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    g_object_set_data(G_OBJECT(action), "kinetta-handler", reinterpret_cast<gpointer>(entry.handler));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
                       auto handler = reinterpret_cast<void (*)(App&)>(g_object_get_data(G_OBJECT(action), "kinetta-handler"));
                       handler(*static_cast<App*>(self));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
  }
}

void App::activate() {
  if (window_ == nullptr) {
    if (exit_status_ == 0) first_activation();
    return;
  }
  // Activated again over the session bus: another start of the program.
  if (!exiting_) open_view("pushups");
}

void App::first_activation() {
  // The session bus connection the application name lives on (none without
  // a bus), kept to give the name up at the very end.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  build_window();
  Status ready = setup();
  if (!ready) fail_setup(ready.error());
}

void App::build_window() {
  context_ = create_page_context(data_folder(), cache_folder());
  offer_automation(context_, [this](WebKitWebView* view) { return replace_view(view); });

  window_ = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, kProductName);
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  if (GdkPixbuf* icon = app_icon_image(kWindowIconSize)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // Closing the window only hides it: the app lives on in the tray.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->hide_to_tray();
                     return TRUE;
                   }),
                   this);

  view_ = create_page_view(context_, false);
  // On the view, the minimum is the inner size the window manager keeps.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kMinimumWidth, kMinimumHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  bridge_.attach(view_);
  load_page(view_);
  gtk_widget_show_all(window_);
}

Status App::setup() {
  auto folder = platform::config_directory();
  if (!folder) return std::move(folder).take_error();
  if (Status migrated = migrate_legacy_settings(*fs_, folder.value(), platform::current_process_id()); !migrated) {
    return fail("Could not migrate Kinetta settings: " + migrated.error());
  }
  auto created = Service::create(folder.value(), *clock_, *fs_, make_app_blockers());
  if (!created) return std::move(created).take_error();
  service_ = std::move(created).value();
  bridge_.set_service(service_.get());

  // Either way start-up goes on; the endpoint status tells the page.
  endpoint_ = start_status_endpoint(*service_);

  auto tray = Tray::build(G_ACTION_GROUP(application_), queue_, runtime_folder());
  if (!tray) return std::move(tray).take_error();
  tray_ = std::move(tray).value();

  refresh_.start();
  return Status::success();
}

void App::fail_setup(const std::string& message) {
  std::fprintf(stderr, "%s%s%s\n", kSetupFailed, kSetupHookFailed, message.c_str());
  exit_status_ = 1;
  exiting_ = true;
  // Nothing of the failed start stays: no tray icon, no window.
  shutdown();
  g_application_quit(G_APPLICATION(application_));
}

void App::open_view(std::string_view view) {
  if (window_ == nullptr) return;
  present_window(GTK_WINDOW(window_));
  bridge_.emit("navigate", Json(std::string(view)));
}

void App::hide_to_tray() {
  // The page stops a workout camera; posture monitoring goes on hidden.
  bridge_.emit("camera-stop", Json(nullptr));
  gtk_widget_hide(window_);
}

void App::lock_from_tray() {
  if (service_ == nullptr || exiting_) return;
  // The page sees the new state with the next "gate-state".
  auto locked = service_->lock_now();
  if (!locked) bridge_.emit("gate-error", Json(locked.error()));
  open_view("pushups");
}

void App::request_exit() {
  if (exiting_) return;
  if (service_ == nullptr) {
    exiting_ = true;
    g_application_quit(G_APPLICATION(application_));
    return;
  }
  // Nothing may put the hosts section back once it is out: the refresh loop
  // and the worker commands are stopped first.
  refresh_.stop();
  bridge_.wait_for_worker_commands();
  Status restored = service_->prepare_exit();
  if (restored) {
    exiting_ = true;
    bridge_.close();
    g_application_quit(G_APPLICATION(application_));
    return;
  }
  // The exit is cancelled; the next refresh pass restores the section if the
  // gate is locked, and the user can quit again.
  refresh_.start();
  open_view("settings");
  bridge_.emit("gate-error", Json(restored.error()));
}

void App::refresh_pass() {
  RefreshReply reply = service_->refresh();
  tray_->update(reply.snapshot, reply.cameraLabel);
  bridge_.emit("gate-state", snapshot_to_json(reply.snapshot));
}

bool App::replace_view(WebKitWebView* view) {
  if (window_ == nullptr || view_ == nullptr) return false;
  gtk_widget_set_size_request(GTK_WIDGET(view), kMinimumWidth, kMinimumHeight);
  bridge_.attach(view);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  load_page(view);
  return true;
}

void App::shutdown() {
  refresh_.stop();
  bridge_.set_service(nullptr);
  bridge_.wait_for_worker_commands();
  endpoint_.reset();
  // Later starts are no longer answered; the lock itself is held to the end.
  if (instance_ != nullptr) instance_->stop_listening();
  queue_.discard();
  tray_.reset();
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  bridge_.detach();
  service_.reset();
  if (context_ != nullptr) {
    g_object_unref(context_);
    context_ = nullptr;
  }
}

}  // namespace

int run(int argc, char** argv) {
  g_set_prgname("kinetta");
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    report_could_not_start(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    return 1;
  }

  auto instance = become_the_running_instance();
  if (!instance) {
    report_could_not_start(instance.error());
    return 1;
  }
  // Kinetta already runs: it came forward, and this start ends here.
  if (instance.value() == nullptr) return 0;

  App app(std::move(instance).value());
  return app.run(argc > 0 ? argv[0] : const_cast<char*>("kinetta"));
}

}  // namespace kinetta::desktop
