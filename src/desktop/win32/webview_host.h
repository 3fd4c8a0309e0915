// The page in WebView2: creates the environment, the controller and the web
// view inside the main window; serves the embedded page at the app's own
// origin through WebResourceRequested (each response with its Content-Type
// and the content security policy); refuses other origins, new windows and
// every permission but the camera for the app's page; carries commands and
// events as web messages; loads the page again when its process fails.
//
// Every WebView2 call that fails is written to the error log (the standard
// error stream in the program), naming the call, so that a first run on a
// real Windows tells what went wrong.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app_controller.h"
#include "desktop/page_watchdog.h"
#include "webview2.h"

namespace kinetta::desktop::win32 {

// CreateCoreWebView2EnvironmentWithOptions with the runtime's own browser
// folder: WebView2Loader.dll's in the program, fakes in the tests.
using EnvironmentFactory = std::function<HRESULT(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The runtime's command-line switches: the page's synthesised sounds play
// without a click first (a nudge comes without one), and a hidden window's
// page keeps its timers, so that posture sampling goes on from the tray.
inline constexpr std::wstring_view kBrowserArguments =
    L"--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    L"--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

class WebViewHost {
 public:
  struct Callbacks {
    // The web view exists and the page started loading (the first time only).
    std::function<void()> ready;
    // The web view could not be made; the text says which call failed and why.
    std::function<void(const std::string& cause)> failed;
    // A command message from the page at `page_uri`.
    std::function<void(std::string_view page_uri, std::string_view message, AppController::Reply reply)> command;
    // One failed call, for the standard error stream.
    std::function<void(const std::string& line)> log;
    // A new page began loading: what was meant for the earlier one is dropped.
    std::function<void()> page_replaced;
    // The page's process ended or hung; true: load the page again.
    std::function<bool()> page_failed;
    // The monotonic clock of the hang watch (tests make their own).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  };

  WebViewHost(HWND parent, EnvironmentFactory factory, std::wstring user_data_folder, Callbacks callbacks);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Starts making the environment, the controller and the view; `ready` or
  // `failed` follows, possibly inside the call.
  void create();

  // The view fills `bounds` of the parent window.
  void resize(const RECT& bounds);
  // A hidden view's page reports itself hidden, as a hidden window's does.
  void set_visible(bool visible);
  void focus();

  // Hands one event to the page ({ event, payload }); dropped without a view.
  // A page that has answered none of the events for the watchdog's patience
  // is hung and is loaded again (within the controller's limit).
  void deliver_event(std::string_view name, const Json& payload);

  // Loads the page anew, opening `view` when one is named.
  void reload(std::string_view view = {});

  // The parent window moved: the runtime places its pop-ups (a <select>'s
  // list) by the parent's position, which it learns only from this.
  void parent_moved();

  // Lets go of the view (at the end).
  void close();

  bool has_view() const { return webview_ != nullptr; }

 private:
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  bool set_up_view();
  void navigate_home(std::string_view view = {});
  void creation_failed(const std::string& cause);
  bool check(HRESULT result, std::string_view call);

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void page_failed(const std::string& why);
  void probe();

  HWND parent_;
  EnvironmentFactory factory_;
  std::wstring user_data_folder_;
  Callbacks callbacks_;
  RECT bounds_{};
  bool visible_ = true;
  bool announced_ = false;  // `ready` has been called
  bool closed_ = false;
  // Notices a page whose thread no longer runs. The runtime's own report of
  // an unresponsive page comes while the page is merely busy (building the
  // pose model on a slow machine), so it counts only once the page has also
  // answered nothing for the watchdog's patience.
  PageWatchdog watchdog_;
  // Handlers that the runtime still holds check this before they touch the host.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
};

}  // namespace kinetta::desktop::win32
