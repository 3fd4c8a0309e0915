#include "win32_app.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "desktop/blockers.h"
#include "desktop/page_policy.h"
#include "icons.h"
#include "main_window.h"
#include "message_window.h"
#include "platform/platform.h"
#include "report.h"
#include "single_instance.h"
#include "webview2_loader.h"
#include "win32_tray.h"

namespace kinetta::desktop::win32 {
namespace {

// How long a second start keeps trying to hand over to the running instance,
// and how long it waits for each answer.
constexpr std::chrono::seconds kHandOverPatience{10};
constexpr std::chrono::milliseconds kAnswerPatience{1000};

void report_could_not_start(const std::string& cause) { report_to_user(std::string(kCouldNotStart) + "\n" + cause); }

// Takes the instance mutex, or tells the instance that holds it to come
// forward (null: this start ends). An instance that is just ending may hold
// the mutex without taking starts over any more, so the mutex is tried again.
// A start with administrator rights takes over from an instance without
// them (see hand_over): that one ends as at "Quit", and the mutex is free.
Result<std::unique_ptr<InstanceMutex>> become_the_running_instance() {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
  const bool elevated = this_process_elevated();
  bool made_way = false;
  bool asked_to_make_way = false;
  for (;;) {
    auto instance = claim_instance();
    if (!instance || instance.value() != nullptr) return instance;
    if (!made_way && !asked_to_make_way &&
        hand_over(elevated, running_instance_elevated()) == HandOver::TakeOver) {
      asked_to_make_way = true;
      made_way = ask_running_instance_to_make_way(kAnswerPatience).ok();
    } else if (!made_way && notify_running_instance(kAnswerPatience)) {
      return instance;
    }
    // Whoever holds the mutex runs, even if it does not answer: never a second one.
    if (std::chrono::steady_clock::now() >= deadline) return instance;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The web view's own files (caches, local storage: the chosen camera) in the
// user's local application data; the program's folder may not be writable.
std::wstring web_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) {
    folder = std::wstring(local) + L"\\" + platform::win32::to_wide(kApplicationId) + L"\\WebView2";
  }
  ::CoTaskMemFree(local);
  return folder;
}

class App {
 public:
  App(HINSTANCE instance, std::unique_ptr<InstanceMutex> mutex, std::unique_ptr<MessageWindow> messages,
      StartOptions options)
      : instance_(instance), mutex_(std::move(mutex)), messages_(std::move(messages)), options_(options) {}
  ~App() { shutdown(); }

  int run(const WebView2Loader& load_webview2);

 private:
  void show_window(const WebView2Loader& load_webview2);
  void shutdown();

  HINSTANCE instance_;
  std::unique_ptr<InstanceMutex> mutex_;
  std::unique_ptr<MessageWindow> messages_;
  StartOptions options_;
  HICON big_icon_ = app_icon(::GetSystemMetrics(SM_CXICON));
  HICON small_icon_ = app_icon(::GetSystemMetrics(SM_CXSMICON));
  Win32MainLoop loop_{*messages_};
  BalloonNotifier notifier_{loop_, messages_->hwnd()};
  Win32InstanceListener listener_{*messages_};
  std::unique_ptr<Clock> clock_ = platform::make_system_clock();
  std::unique_ptr<FileSystem> fs_ = platform::make_file_system();
  AppController controller_{
      ShellParts{
          .loop = loop_,
          .notifier = notifier_,
          .instance = listener_,
          .page_origin = kWebView2PageOrigin,
          .build_tray =
              [this] {
                return Win32Tray::build(*messages_, &app_icon,
                                        [this](TrayAction action) { controller_.tray_action(action); });
              },
          .report_failure = [](const std::string& text) { report_to_user(text); },
      },
      SetupEnvironment{
          .clock = *clock_,
          .fs = *fs_,
          .config_directory = [] { return platform::config_directory(); },
          .blockers = make_app_blockers(),
          .process_id = platform::current_process_id(),
      }};
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebViewHost> host_;
};

int App::run(const WebView2Loader& load_webview2) {
  if (Status listening = controller_.listen_for_later_starts(); !listening) {
    report_could_not_start(listening.error());
    return 1;
  }
  // Ending the session asks for the same exit as "Quit", so the hosts file
  // is restored.
  messages_->on(WM_ENDSESSION, [this](WPARAM ending, LPARAM) {
    if (ending) controller_.request_exit();
    return LRESULT{0};
  });
  // So does a close request to the message window ("taskkill" without /F,
  // window tools), which would otherwise destroy the main loop's window.
  messages_->on(WM_CLOSE, [this](WPARAM, LPARAM) {
    controller_.request_exit();
    return LRESULT{0};
  });
  // A start with administrator rights takes over (see hand_over).
  listener_.on_make_way([this] {
    controller_.request_exit();
    return controller_.exiting();
  });
  show_window(load_webview2);

  MSG message{};
  int status = 0;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  shutdown();
  return status;
}

void App::show_window(const WebView2Loader& load_webview2) {
  auto window = MainWindow::create(instance_, big_icon_, small_icon_, [this] { controller_.close_to_tray(); });
  if (!window) return controller_.fail_start(window.error());
  window_ = std::move(window).value();
  controller_.attach_window(window_.get());
  // Visible from the start, unless started hidden in the tray (the session's
  // autostart); the page follows once the web view exists.
  if (!options_.hidden) {
    ::ShowWindow(window_->hwnd(), SW_SHOWNORMAL);
    ::UpdateWindow(window_->hwnd());
  }

  auto factory = load_webview2();
  if (!factory) return controller_.fail_start(factory.error());
  host_ = std::make_unique<WebViewHost>(
      window_->hwnd(), std::move(factory).value(), web_data_folder(),
      WebViewHost::Callbacks{
          .ready = [this] { controller_.start(); },
          .failed = [this](const std::string& cause) { controller_.fail_start(runtime_help(cause)); },
          .command =
              [this](std::string_view page_uri, std::string_view message, AppController::Reply reply) {
                controller_.handle_message(page_uri, message, std::move(reply));
              },
          .log = [](const std::string& line) { write_error_line(line); },
          .page_replaced = [this] { controller_.page_replaced(); },
          .page_failed = [this] { return controller_.page_failed(); },
      });
  window_->attach(host_.get());
  // The page of a window that was never shown knows it is hidden.
  if (options_.hidden) host_->set_visible(false);
  host_->create();
}

void App::shutdown() {
  controller_.shutdown();
  if (window_ != nullptr) window_->attach(nullptr);
  host_.reset();
  window_.reset();
  for (HICON icon : {big_icon_, small_icon_}) {
    if (icon != nullptr) ::DestroyIcon(icon);
  }
  big_icon_ = small_icon_ = nullptr;
}

}  // namespace

StartOptions start_options_of_this_process() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; words != nullptr && i < count; ++i) arguments.push_back(platform::win32::to_utf8(words[i]));
  if (words != nullptr) ::LocalFree(words);
  return read_start_options(arguments);
}

int run(HINSTANCE instance, const WebView2Loader& load_webview2, StartOptions options) {
  // WebView2 and the imaging component want a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    report_could_not_start(call_failure("CoInitializeEx", com));
    return 1;
  }
  int status = 0;
  {
    auto claimed = become_the_running_instance();
    if (!claimed) {
      report_could_not_start("Could not take the instance lock: " + claimed.error());
      status = 1;
    } else if (claimed.value() != nullptr) {
      auto messages = MessageWindow::create(instance);
      if (!messages) {
        report_could_not_start(messages.error());
        status = 1;
      } else {
        App app(instance, std::move(claimed).value(), std::move(messages).value(), options);
        status = app.run(load_webview2);
      }
    }
    // Otherwise Kinetta already runs: it came forward, and this start ends here.
  }
  ::CoUninitialize();
  return status;
}

}  // namespace kinetta::desktop::win32
