#include "gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "dbus_notifier.h"
#include "desktop/blockers.h"
#include "desktop/page_policy.h"
#include "desktop/start_options.h"
#include "gtk_tray.h"
#include "main_queue.h"
#include "page_bridge.h"
#include "page_view.h"
#include "platform/linux/single_instance.h"
#include "platform/platform.h"
#include "present_window.h"

namespace kinetta::desktop {
namespace {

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
  std::fprintf(stderr, "%s\n%s\n", std::string(kCouldNotStart).c_str(), cause.c_str());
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

// The GLib main loop as the controller sees it.
class GtkMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void discard() override { queue_.discard(); }
  void quit(int status) override {
    status_ = status;
    if (application_ != nullptr) g_application_quit(application_);
  }

  void set_application(GApplication* application) { application_ = application; }
  int status() const { return status_; }

 private:
  MainQueue queue_;
  GApplication* application_ = nullptr;
  int status_ = 0;
};

// The instance lock's socket as the controller's single-instance listener.
class LockListener final : public InstanceListener {
 public:
  explicit LockListener(platform::InstanceLock& lock) : lock_(lock) {}
  Status listen(std::function<bool()> on_started_again) override { return lock_.listen(std::move(on_started_again)); }
  void stop_listening() override { lock_.stop_listening(); }

 private:
  platform::InstanceLock& lock_;
};

class App final : public PageWindow {
 public:
  App(std::unique_ptr<platform::InstanceLock> instance, StartOptions options)
      : instance_(std::move(instance)), options_(options) {}
  ~App() override { shutdown(); }

  int run(char* program);

  void present() override { present_window(GTK_WINDOW(window_)); }
  void hide() override { gtk_widget_hide(window_); }
  void deliver_event(std::string_view name, const Json& payload) override { bridge_.deliver(name, payload); }
  void reload_page(std::string_view open) override {
    if (view_ != nullptr) load_page(view_, open);
  }

 private:
  void activate();
  void first_activation();
  void add_actions();
  void build_window();
  bool replace_view(WebKitWebView* view);
  void shutdown();

  GtkApplication* application_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<platform::InstanceLock> instance_;
  StartOptions options_;
  LockListener listener_{*instance_};
  GtkMainLoop loop_;
  DBusNotifier notifier_;
  std::unique_ptr<Clock> clock_ = platform::make_system_clock();
  std::unique_ptr<FileSystem> fs_ = platform::make_file_system();
  AppController controller_{
      ShellParts{
          .loop = loop_,
          .notifier = notifier_,
          .instance = listener_,
          .page_origin = kPageOrigin,
          .build_tray = [this] { return GtkTray::build(G_ACTION_GROUP(application_), runtime_folder()); },
          .report_failure = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
      },
      SetupEnvironment{
          .clock = *clock_,
          .fs = *fs_,
          .config_directory = [] { return platform::config_directory(); },
          .blockers = make_app_blockers(),
          .process_id = platform::current_process_id(),
      }};
  PageBridge bridge_{controller_};

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

int App::run(char* program) {
  application_ = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  loop_.set_application(G_APPLICATION(application_));
  add_actions();
  g_signal_connect(application_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->activate(); }), this);

  // A later start of the program, told through the instance socket (the
  // session bus may be missing): the window comes forward on the workout.
  if (Status listening = controller_.listen_for_later_starts(); !listening) {
    report_could_not_start(listening.error());
    g_object_unref(application_);
    application_ = nullptr;
    return 1;
  }

  // Ending the session or a plain kill asks for the same exit as "Quit", so
  // the hosts file is restored.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->controller_.request_exit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);

  // GApplication gets no arguments: the program's one option was read before.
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
  loop_.set_application(nullptr);
  g_object_unref(application_);
  application_ = nullptr;
  instance_.reset();
  return loop_.status() != 0 ? loop_.status() : status;
}

void App::add_actions() {
  struct Entry {
    const char* name;
    TrayAction action;
  };
  static constexpr Entry kEntries[] = {
      {"pushups", TrayAction::DoASet}, {"posture", TrayAction::Posture}, {"settings", TrayAction::Settings},
      {"lock", TrayAction::LockNow},   {"quit", TrayAction::Quit},
  };
  for (const Entry& entry : kEntries) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    g_object_set_data(G_OBJECT(action), "kinetta-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
                       const auto chosen =
                           static_cast<TrayAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "kinetta-action")));
                       static_cast<App*>(self)->controller_.tray_action(chosen);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
  }
}

void App::activate() {
  if (window_ == nullptr) {
    if (!controller_.exiting()) first_activation();
    return;
  }
  // Activated again over the session bus: another start of the program.
  controller_.second_start();
}

void App::first_activation() {
  // The session bus connection the application name lives on (none without
  // a bus), kept to give the name up at the very end.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  build_window();
  controller_.attach_window(this);
  controller_.start();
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
                     static_cast<App*>(self)->controller_.close_to_tray();
                     return TRUE;
                   }),
                   this);

  view_ = create_page_view(context_, false);
  // On the view, the minimum is the inner size the window manager keeps.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kMinimumWidth, kMinimumHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  bridge_.attach(view_);
  load_page(view_);
  // A hidden start (the session's autostart) leaves the window for open_view
  // to show; the page loads and runs all the same.
  if (options_.hidden) {
    gtk_widget_show_all(GTK_WIDGET(view_));
  } else {
    gtk_widget_show_all(window_);
  }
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
  controller_.shutdown();
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  bridge_.detach();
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

  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  App app(std::move(instance).value(), read_start_options(arguments));
  return app.run(argc > 0 ? argv[0] : const_cast<char*>("kinetta"));
}

}  // namespace kinetta::desktop
