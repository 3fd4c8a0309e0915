// Fake WebView2 objects: an environment, a controller, a web view with its
// settings, and the event arguments the shell reads. They record what the
// shell asks of them and let a test raise the web view's events as the
// runtime would. The Windows test build (kinetta-test.exe) runs on them too,
// with the web view acting out a page that starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/win32/webview_host.h"
#include "webview2_stubs.h"

namespace kinetta::testing::webview2 {

using desktop::win32::ComPtr;

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// A copy for the shell to free with CoTaskMemFree, as the runtime's are.
LPWSTR co_string(std::wstring_view text);

class FakeSettings final : public StubSettings {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && (IsEqualIID(riid, IID_ICoreWebView2Settings2) || IsEqualIID(riid, IID_ICoreWebView2Settings3) ||
                              IsEqualIID(riid, IID_ICoreWebView2Settings4) || IsEqualIID(riid, IID_ICoreWebView2Settings5))) {
      *object = static_cast<ICoreWebView2Settings5*>(this);
      AddRef();
      return S_OK;
    }
    return StubSettings::QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override { return set(accelerator_keys, value); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override { return set(pinch_zoom, value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set(dev_tools, value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override { return set(context_menus, value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return set(zoom_control, value); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return set(status_bar, value); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return set(web_messages, value); }

  // The runtime's defaults until the shell changes them.
  bool dev_tools = true;
  bool context_menus = true;
  bool zoom_control = true;
  bool status_bar = true;
  bool web_messages = true;
  bool accelerator_keys = true;
  bool pinch_zoom = true;

 private:
  static HRESULT set(bool& field, BOOL value) {
    field = value != FALSE;
    return S_OK;
  }
};

// A response as the shell made it: status, headers text and body.
class FakeResponse final : public StubWebResourceResponse {
 public:
  FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers);

  // The value of header `name` ("" when absent).
  std::string header(std::string_view name) const;

  int status;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

class FakeWebView final : public StubWebView {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;

  // The runtime's side, as a test drives it. Each raises the event through
  // the handler the shell added and reports what the shell decided.
  bool navigation_allowed(std::wstring_view uri);
  ComPtr<FakeResponse> request(std::wstring_view uri);
  bool new_window_refused(std::wstring_view uri);
  COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring_view uri);
  void message(std::wstring_view source, std::wstring_view json);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Runs the scripts the shell asked to execute and not yet answered (a
  // page whose thread runs again).
  void answer_scripts();

  // What the shell did, in order.
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> filters;
  std::vector<std::wstring> scripts;
  // Scripts added before each navigation: the shell flag must come first.
  std::vector<std::size_t> scripts_at_navigation;
  std::vector<std::string> posted;  // web messages to the page, UTF-8
  ComPtr<FakeSettings> settings = make<FakeSettings>();
  HRESULT navigate_result = S_OK;
  // A navigation commits its new document at once (ContentLoading), as the
  // runtime does before any script of the new page runs.
  int documents = 0;
  // false: a hung page, whose scripts wait until answer_scripts().
  bool runs_scripts = true;
  std::size_t scripts_waiting() const { return waiting_scripts_.size(); }

  // The test build: a navigation acts out a page that starts (the request
  // for the document, then the page's first command), and every web message
  // to the page is printed.
  bool act_out_page = false;
  std::function<void(const std::string& line)> print;

 private:
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window_;
  ComPtr<ICoreWebView2PermissionRequestedEventHandler> on_permission_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> on_process_failed_;
  ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content_loading_;
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> waiting_scripts_;
  int page_requests_ = 0;
};

class FakeController final : public StubController {
 public:
  explicit FakeController(ComPtr<FakeWebView> webview) : webview(std::move(webview)) {}

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++parent_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** result) override;

  ComPtr<FakeWebView> webview;
  bool visible = true;
  RECT bounds{};
  int focused = 0;
  int parent_moves = 0;
  bool closed = false;
};

class FakeEnvironment final : public StubEnvironment {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;

  std::vector<ComPtr<FakeController>> controllers;
  HRESULT controller_result = S_OK;  // a failure: no controller is made
  bool act_out_page = false;
  std::function<void(const std::string& line)> print;
};

// The runtime as WebViewHost reaches it: a factory that makes fake
// environments, or fails as a machine without the runtime does.
class FakeRuntime {
 public:
  desktop::win32::EnvironmentFactory factory();

  // The newest environment's newest controller and web view.
  FakeController& controller() { return *environments.back()->controllers.back().Get(); }
  FakeWebView& webview() { return *controller().webview.Get(); }

  std::vector<ComPtr<FakeEnvironment>> environments;
  std::vector<std::wstring> user_data_folders;
  std::vector<std::wstring> browser_arguments;
  HRESULT environment_result = S_OK;  // a failure: no environment is made
  bool fail_in_handler = false;        // the failure comes through the completion handler
  HRESULT controller_result = S_OK;
  bool act_out_page = false;
  std::function<void(const std::string& line)> print;
};

}  // namespace kinetta::testing::webview2
