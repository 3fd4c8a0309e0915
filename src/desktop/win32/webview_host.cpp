/*
 * Runs a browser view inside a parent window, serves it the embedded page and carries messages
 * between page and program. Creation is a chain of asynchronous steps: create, on_environment,
 * on_controller, set_up_view, and a script completion that calls navigate_home; a failure that
 * breaks the chain ends in creation_failed. After that, the handlers registered in set_up_view do
 * the work. `alive_` and `closed_` stop late completions after close, and `announced_` tells a
 * failed start from later trouble. probe feeds the watchdog, and deliver_event and
 * on_process_failed ask it whether the page hangs.
 */
#include "webview_host.h"

#include <shlwapi.h>

#include <memory>
#include <string>
#include <utility>

#include "com.h"
#include "core/service.h"
#include "desktop/bridge_message.h"
#include "desktop/page_assets.h"
#include "desktop/page_policy.h"
#include "environment_options.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

constexpr std::string_view kNotFound = "Not found";

std::wstring response_headers(std::string_view content_type) {
  // Without its own Content-Type a response is sniffed, and nosniff then
  // refuses scripts, styles and streamed WebAssembly.
  return L"Content-Type: " + to_wide(content_type) + L"\r\nContent-Security-Policy: " +
         to_wide(content_security_policy()) + L"\r\nX-Content-Type-Options: nosniff";
}

}  // namespace

// Nothing is started here. Until create has brought a controller, resize and set_visible only
// store their values.
WebViewHost::WebViewHost(HWND parent, EnvironmentFactory factory, std::wstring user_data_folder,
                         Callbacks callbacks)
    : parent_(parent),
      factory_(std::move(factory)),
      user_data_folder_(std::move(user_data_folder)),
      callbacks_(std::move(callbacks)) {}

WebViewHost::~WebViewHost() { close(); }

// For calls whose failure is worth a log line but does not break the creation chain. Callers that
// need the call's output test the returned value before they use it.
bool WebViewHost::check(HRESULT result, std::string_view call) {
  if (SUCCEEDED(result)) return true;
  callbacks_.log("WebView2: " + call_failure(call, result));
  return false;
}

// Leaves webview_ and controller_ null, which is what reload, resize, focus and deliver_event test
// before they touch the view, so these calls do nothing to it afterwards.
void WebViewHost::creation_failed(const std::string& cause) {
  callbacks_.log("WebView2: " + cause);
  webview_.Reset();
  controller_.Reset();
  // After the first start a failure leaves the program in the tray without
  // a page; only a failed start ends it.
  if (!announced_) callbacks_.failed(cause);
}

// Also runs a second time from on_process_failed, after the browser process has ended. bounds_,
// visible_ and announced_ keep their values across that, so the new view takes the place of the
// old one.
void WebViewHost::create() {
  ComPtr<ICoreWebView2EnvironmentOptions> options = make_environment_options(kBrowserArguments);
  auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, alive = std::weak_ptr<int>(alive_)](HRESULT result, ICoreWebView2Environment* environment) {
        // Tested before `this` is used: the completion may arrive after close or after the host
        // has been destroyed.
        if (!alive.expired()) on_environment(result, environment);
        return S_OK;
      });
  // The returned value only says whether the work was started; the outcome comes later through
  // `done`. Both kinds of failure lead to creation_failed.
  const HRESULT started = factory_(user_data_folder_.c_str(), options.Get(), done.Get());
  if (FAILED(started)) creation_failed(call_failure("CreateCoreWebView2EnvironmentWithOptions", started));
}

void WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (closed_) return;
  if (FAILED(result) || environment == nullptr) {
    // A success code with a null environment would be reported as a failure without an error, so
    // E_POINTER takes its place.
    return creation_failed(call_failure("CreateCoreWebView2EnvironmentWithOptions", FAILED(result) ? result : E_POINTER));
  }
  environment_ = environment;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive = std::weak_ptr<int>(alive_)](HRESULT result, ICoreWebView2Controller* controller) {
        if (!alive.expired()) on_controller(result, controller);
        return S_OK;
      });
  const HRESULT started = environment_->CreateCoreWebView2Controller(parent_, done.Get());
  if (FAILED(started)) creation_failed(call_failure("ICoreWebView2Environment::CreateCoreWebView2Controller", started));
}

void WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (closed_) return;
  if (FAILED(result) || controller == nullptr) {
    return creation_failed(
        call_failure("ICoreWebView2Environment::CreateCoreWebView2Controller", FAILED(result) ? result : E_POINTER));
  }
  controller_ = controller;
  const HRESULT got = controller_->get_CoreWebView2(&webview_);
  if (FAILED(got) || webview_ == nullptr) {
    return creation_failed(call_failure("ICoreWebView2Controller::get_CoreWebView2", FAILED(got) ? got : E_POINTER));
  }
  // resize and set_visible may have been called while there was no controller. These two calls
  // apply what they stored, for the first view as well as for one made again after a browser
  // failure.
  check(controller_->put_Bounds(bounds_), "ICoreWebView2Controller::put_Bounds");
  check(controller_->put_IsVisible(visible_ ? TRUE : FALSE), "ICoreWebView2Controller::put_IsVisible");
  if (!set_up_view()) return;
}

// Registers filter and handlers before the first navigation, since the page's first requests would
// otherwise go unanswered. A setting or handler that fails is logged and skipped; only a start
// script that cannot be submitted gives false. True means that the script was submitted, not that
// the page is loading.
bool WebViewHost::set_up_view() {
  ComPtr<ICoreWebView2Settings> settings;
  if (check(webview_->get_Settings(&settings), "ICoreWebView2::get_Settings")) {
    // A window that shows the app and nothing else: no developer tools, no
    // browser context menu, no zoom, no status bar.
    check(settings->put_AreDevToolsEnabled(FALSE), "ICoreWebView2Settings::put_AreDevToolsEnabled");
    check(settings->put_AreDefaultContextMenusEnabled(FALSE), "ICoreWebView2Settings::put_AreDefaultContextMenusEnabled");
    check(settings->put_IsZoomControlEnabled(FALSE), "ICoreWebView2Settings::put_IsZoomControlEnabled");
    check(settings->put_IsStatusBarEnabled(FALSE), "ICoreWebView2Settings::put_IsStatusBarEnabled");
    // The bridge rests on this one: on_message gets no events, and PostWebMessageAsJson is
    // refused, while web messages are disabled.
    check(settings->put_IsWebMessageEnabled(TRUE), "ICoreWebView2Settings::put_IsWebMessageEnabled");
    // The browser's keys would reload the page (F5, Ctrl+R: a workout lost),
    // print or search it; a pinch would zoom the app's layout.
    ComPtr<ICoreWebView2Settings3> keys;
    // These two settings sit on later interfaces, which an older runtime may not offer. The view
    // then goes on with the runtime's default for them.
    if (check(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.GetAddressOf())),
              "ICoreWebView2Settings::QueryInterface(ICoreWebView2Settings3)")) {
      check(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE), "ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled");
    }
    ComPtr<ICoreWebView2Settings5> pinch;
    if (check(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(pinch.GetAddressOf())),
              "ICoreWebView2Settings::QueryInterface(ICoreWebView2Settings5)")) {
      check(pinch->put_IsPinchZoomEnabled(FALSE), "ICoreWebView2Settings5::put_IsPinchZoomEnabled");
    }
  }

  // The handlers hold a weak pointer on purpose: a shared one would keep the count above zero, and
  // expired() would not turn true after close.
  const std::weak_ptr<int> alive = alive_;
  // Shared by the registrations below, each overwriting the value before it: no handler is removed
  // singly, so no token needs keeping.
  EventRegistrationToken token{};
  // Every address of the origin is answered from the embedded page, also
  // the requests of workers where the runtime can say so.
  const std::wstring filter = to_wide(kWebView2PageOrigin) + L"/*";
  ComPtr<ICoreWebView2_22> with_sources;
  // The SDK's interfaces carry no __uuidof for mingw: asked by their IID.
  if (SUCCEEDED(webview_->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(with_sources.GetAddressOf())))) {
    check(with_sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
              filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
          "ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds");
  } else {
    check(webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
          "ICoreWebView2::AddWebResourceRequestedFilter");
  }
  check(webview_->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                IID_ICoreWebView2WebResourceRequestedEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                  return alive.expired() ? S_OK : serve(args);
                })
                .Get(),
            &token),
        "ICoreWebView2::add_WebResourceRequested");
  check(webview_->add_NavigationStarting(
            make_handler<ICoreWebView2NavigationStartingEventHandler>(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                  return alive.expired() ? S_OK : on_navigation(args);
                })
                .Get(),
            &token),
        "ICoreWebView2::add_NavigationStarting");
  check(webview_->add_NewWindowRequested(
            make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                IID_ICoreWebView2NewWindowRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                  // Handled without a window of its own: no window opens.
                  check(args->put_Handled(TRUE), "ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
                  return S_OK;
                })
                .Get(),
            &token),
        "ICoreWebView2::add_NewWindowRequested");
  check(webview_->add_PermissionRequested(
            make_handler<ICoreWebView2PermissionRequestedEventHandler>(
                IID_ICoreWebView2PermissionRequestedEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                  return alive.expired() ? S_OK : on_permission(args);
                })
                .Get(),
            &token),
        "ICoreWebView2::add_PermissionRequested");
  check(webview_->add_WebMessageReceived(
            make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                  return alive.expired() ? S_OK : on_message(args);
                })
                .Get(),
            &token),
        "ICoreWebView2::add_WebMessageReceived");
  check(webview_->add_ContentLoading(
            make_handler<ICoreWebView2ContentLoadingEventHandler>(
                IID_ICoreWebView2ContentLoadingEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                  // The new document exists and none of its scripts has run:
                  // nothing the earlier page asked for may reach it now.
                  if (alive.expired()) return S_OK;
                  // Probes left open by the earlier page must not count against the new one.
                  watchdog_.restart();
                  if (callbacks_.page_replaced) callbacks_.page_replaced();
                  return S_OK;
                })
                .Get(),
            &token),
        "ICoreWebView2::add_ContentLoading");
  check(webview_->add_ProcessFailed(
            make_handler<ICoreWebView2ProcessFailedEventHandler>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                  return alive.expired() ? S_OK : on_process_failed(args);
                })
                .Get(),
            &token),
        "ICoreWebView2::add_ProcessFailed");

  // The page must find the shell flag before any script of its own runs, so
  // it is in place before the first navigation starts.
  const std::wstring flag = to_wide(shell_flag_script(kAppVersion));
  // The script stays registered for later documents of this view, so page_failed and reload can
  // navigate without adding it again. A view made anew by create needs its own registration and
  // gets it here.
  const HRESULT added = webview_->AddScriptToExecuteOnDocumentCreated(
      flag.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                        [this, alive](HRESULT result, LPCWSTR) {
                          // navigate_home uses webview_ without testing it. The view may have been
                          // closed, or dropped after a browser failure, between the call and this
                          // completion.
                          if (alive.expired() || closed_ || webview_ == nullptr) return S_OK;
                          if (FAILED(result)) {
                            creation_failed(call_failure("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", result));
                            return S_OK;
                          }
                          navigate_home();
                          return S_OK;
                        })
                        .Get());
  // Here the call itself was refused, while the completion above reports a script that was
  // submitted and then failed. In neither case does a navigation start, because the page would
  // load without its flag.
  if (FAILED(added)) {
    creation_failed(call_failure("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", added));
    return false;
  }
  return true;
}

// webview_ must not be null. The first accepted navigation sets announced_ and calls ready, once
// for the life of the host, even if the browser is made again later. Accepted does not mean
// loaded. Before that point a failure goes to creation_failed; afterwards it is only logged and
// the view is kept.
void WebViewHost::navigate_home(std::string_view view) {
  const HRESULT navigated = webview_->Navigate(to_wide(page_start_uri(kWebView2PageStartUri, view)).c_str());
  if (FAILED(navigated)) {
    if (!announced_) return creation_failed(call_failure("ICoreWebView2::Navigate", navigated));
    callbacks_.log("WebView2: " + call_failure("ICoreWebView2::Navigate", navigated));
    return;
  }
  if (announced_) return;
  // Set before ready runs, so if that callback calls reload, the nested navigation neither
  // announces again nor counts as part of the start.
  announced_ = true;
  callbacks_.ready();
}

// Answers a request from the embedded assets. An address that maps to no path, or a path with no
// asset, gets a 404. The handler returns S_OK even when a step fails; no response is put then, and
// the runtime goes on with the request as if nobody had answered it.
HRESULT WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (!check(args->get_Request(&request), "ICoreWebView2WebResourceRequestedEventArgs::get_Request")) return S_OK;
  LPWSTR raw_uri = nullptr;
  if (!check(request->get_Uri(&raw_uri), "ICoreWebView2WebResourceRequest::get_Uri")) return S_OK;
  const std::string uri = take_co_string(raw_uri);

  const auto path = asset_path_for_uri(uri, kWebView2PageOrigin);
  const auto asset = path ? find_page_asset(*path) : std::nullopt;
  // These defaults together describe the 404 body, nine bytes of plain text. A found asset must
  // replace type, bytes and size as a set, or the headers would not match the content.
  int status = 200;
  std::wstring reason = L"OK";
  std::string_view type = "text/plain; charset=utf-8";
  const BYTE* bytes = reinterpret_cast<const BYTE*>(kNotFound.data());
  UINT size = static_cast<UINT>(kNotFound.size());
  if (asset) {
    type = content_type_for_path(asset->path);
    bytes = asset->bytes.data();
    size = static_cast<UINT>(asset->bytes.size());
  } else {
    status = 404;
    reason = L"Not Found";
  }
  ComPtr<IStream> content;
  // SHCreateMemStream copies the bytes and returns a reference the caller already owns. Attach
  // takes it over without adding another; a plain assignment would leave one too many and leak the
  // stream.
  content.Attach(::SHCreateMemStream(bytes, size));
  if (content == nullptr) {
    callbacks_.log("WebView2: SHCreateMemStream failed for " + uri);
    return S_OK;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!check(environment_->CreateWebResourceResponse(content.Get(), status, reason.c_str(),
                                                     response_headers(type).c_str(), &response),
             "ICoreWebView2Environment::CreateWebResourceResponse")) {
    return S_OK;
  }
  check(args->put_Response(response.Get()), "ICoreWebView2WebResourceRequestedEventArgs::put_Response");
  return S_OK;
}

// An event left untouched lets the navigation go ahead, so only foreign addresses need an action.
// Links, redirects and navigate_home's own calls pass through here alike, which means that the
// start address must satisfy is_app_uri as well.
HRESULT WebViewHost::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  std::string uri;
  if (check(args->get_Uri(&raw_uri), "ICoreWebView2NavigationStartingEventArgs::get_Uri")) uri = take_co_string(raw_uri);
  // The window shows the app and nothing else.
  if (!is_app_uri(uri, kWebView2PageOrigin)) {
    check(args->put_Cancel(TRUE), "ICoreWebView2NavigationStartingEventArgs::put_Cancel");
  }
  return S_OK;
}

// Sets allow or deny on each request, so the runtime has no open question to put to the user. Only
// the camera is passed to the policy as UserMedia; a microphone request, or a kind that could not
// be read, goes in as Other.
HRESULT WebViewHost::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  check(args->get_PermissionKind(&kind), "ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind");
  LPWSTR raw_uri = nullptr;
  std::string uri;
  if (check(args->get_Uri(&raw_uri), "ICoreWebView2PermissionRequestedEventArgs::get_Uri")) uri = take_co_string(raw_uri);
  const PermissionKind asked = kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA ? PermissionKind::UserMedia : PermissionKind::Other;
  const bool granted = grants_permission(asked, uri, kWebView2PageOrigin);
  check(args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY),
        "ICoreWebView2PermissionRequestedEventArgs::put_State");
  return S_OK;
}

HRESULT WebViewHost::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  std::string source;
  if (check(args->get_Source(&raw_source), "ICoreWebView2WebMessageReceivedEventArgs::get_Source")) {
    source = take_co_string(raw_source);
  }
  LPWSTR raw_json = nullptr;
  if (!check(args->get_WebMessageAsJson(&raw_json), "ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson")) {
    return S_OK;
  }
  const std::string message = take_co_string(raw_json);
  // The id lets the page match a reply to its request. Without one no reply could be addressed, so
  // the command is not run at all.
  const auto id = request_id_of(message);
  if (!id) {
    callbacks_.log("WebView2: a page message without a request id was dropped");
    return S_OK;
  }
  // The reply may come after this handler has returned, so the closure keeps its own copy of the
  // id and nothing that belongs to `args`.
  callbacks_.command(source, message, [this, alive = std::weak_ptr<int>(alive_), id = *id](const CommandReply& result) {
    // By the time a slow command answers, the host may be closed or the view gone after a failure;
    // the reply is then dropped.
    if (alive.expired() || webview_ == nullptr) return;
    check(webview_->PostWebMessageAsJson(to_wide(reply_message(id, result)).c_str()),
          "ICoreWebView2::PostWebMessageAsJson");
  });
  return S_OK;
}

// Three kinds need action: a dead browser process means a new environment and view, a dead page
// process a new navigation in the same view, and an unresponsive page waits until the watchdog
// gives it up. If the kind cannot be read, the initial value falls through to default and nothing
// is done.
HRESULT WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  check(args->get_ProcessFailedKind(&kind), "ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The controller and the view died with the browser: make new ones.
      callbacks_.log("WebView2: the browser process ended; making the web view again");
      // Cleared before create: until the new view arrives, reload, deliver_event and pending
      // replies find null and do nothing. announced_ is left alone, so after a completed start
      // ready is not called again and a failure here is not taken for a failed start.
      webview_.Reset();
      if (controller_ != nullptr) controller_->Close();
      controller_.Reset();
      environment_.Reset();
      create();
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      page_failed("the page's process ended");
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Reported after the user's input went unanswered for a few seconds,
      // also while the page is only busy: a reload would throw away a
      // workout in progress.
      if (!watchdog_.hung(callbacks_.now())) {
        // Nothing is reset here, so the silence keeps adding up and a later report or
        // deliver_event can still find the page hung.
        callbacks_.log("WebView2: the page is not responding; waiting for it");
        return S_OK;
      }
      page_failed("the page has not responded for " + std::to_string(PageWatchdog::kPatience.count()) + " s");
      return S_OK;
    default:
      // Helper processes (GPU, utility, frames) come back on their own.
      return S_OK;
  }
}

// Needs a view, as it may navigate. The page_failed callback decides whether to load again;
// without one the answer is yes. After a no, the host does not navigate by itself, and a call to
// reload is what brings the page back.
void WebViewHost::page_failed(const std::string& why) {
  // Comes before the navigation: the old silence would otherwise make the next deliver_event
  // declare the fresh page failed too.
  watchdog_.restart();
  // The earlier page is gone, whatever comes next.
  const bool again = callbacks_.page_failed ? callbacks_.page_failed() : true;
  if (!again) {
    callbacks_.log("WebView2: " + why + " too often; the page is not loaded again until the window is opened");
    return;
  }
  callbacks_.log("WebView2: " + why + "; loading the page again");
  navigate_home();
}

// Does nothing while there is no view; a creation still under way ends in a navigation of its own.
void WebViewHost::reload(std::string_view view) {
  if (webview_ == nullptr) return;
  watchdog_.restart();
  navigate_home(view);
}

// The browser is not told by itself that the window around it moved. Without this call, dialogs
// and other parts placed in screen coordinates could appear where the window used to be.
void WebViewHost::parent_moved() {
  if (controller_ != nullptr) {
    check(controller_->NotifyParentWindowPositionChanged(), "ICoreWebView2Controller::NotifyParentWindowPositionChanged");
  }
}

void WebViewHost::probe() {
  // A script that does nothing: its completion says that the page's thread
  // ran it. One that cannot even be sent proves nothing either way.
  const std::uint64_t ticket = watchdog_.sent(callbacks_.now());
  // The ticket is taken before the script is sent, so the watchdog knows it by the time a
  // completion names it.
  const HRESULT sent = webview_->ExecuteScript(
      L"0", make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                IID_ICoreWebView2ExecuteScriptCompletedHandler,
                [this, alive = std::weak_ptr<int>(alive_), ticket](HRESULT, LPCWSTR) {
                  // The completion's own result is ignored: an error still counts as an answer.
                  if (!alive.expired()) watchdog_.answered(ticket, callbacks_.now());
                  return S_OK;
                })
                .Get());
  // Otherwise the ticket would stay open, and a page that was never asked could be taken for hung.
  if (FAILED(sent)) watchdog_.answered(ticket, callbacks_.now());
}

// The rectangle is relative to the parent window, as put_Bounds expects it, not to the screen.
void WebViewHost::resize(const RECT& bounds) {
  bounds_ = bounds;
  if (controller_ != nullptr) check(controller_->put_Bounds(bounds), "ICoreWebView2Controller::put_Bounds");
}

// Hiding stops the drawing but does not unload the page, so deliver_event goes on posting to it.
void WebViewHost::set_visible(bool visible) {
  visible_ = visible;
  if (controller_ != nullptr) {
    check(controller_->put_IsVisible(visible ? TRUE : FALSE), "ICoreWebView2Controller::put_IsVisible");
  }
}

// Keyboard focus on the parent window does not pass to the browser's child window by itself;
// without this, keys would not reach the page.
void WebViewHost::focus() {
  if (controller_ != nullptr) {
    check(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "ICoreWebView2Controller::MoveFocus");
  }
}

// The order counts: the hang test judges probes from earlier deliveries, then the event is posted,
// then a new probe follows it. A hang that begins now is therefore noticed at a later call at the
// earliest. Without a view the event is dropped, not queued.
void WebViewHost::deliver_event(std::string_view name, const Json& payload) {
  if (webview_ == nullptr) return;
  // A hidden window gets no input, so the runtime never reports its page
  // unresponsive; the events of the refresh loop find it out instead.
  if (watchdog_.hung(callbacks_.now())) {
    page_failed("the page has not responded for " + std::to_string(PageWatchdog::kPatience.count()) + " s");
  }
  check(webview_->PostWebMessageAsJson(to_wide(event_message(name, payload)).c_str()),
        "ICoreWebView2::PostWebMessageAsJson");
  probe();
}

// The destructor calls this as well, so a second call must do nothing. alive_ is dropped first, so
// that a completion arriving during the teardown already finds it expired. The controller is
// closed explicitly because Close ends the browser view even while someone else still holds a
// reference, and the environment goes last, after the view that was made from it.
void WebViewHost::close() {
  if (closed_) return;
  closed_ = true;
  alive_.reset();
  webview_.Reset();
  if (controller_ != nullptr) controller_->Close();
  controller_.Reset();
  environment_.Reset();
}

}  // namespace kinetta::desktop::win32
