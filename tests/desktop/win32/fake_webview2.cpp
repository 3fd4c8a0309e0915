/*
 * Plays the browser runtime's side of WebView2 in one process, so that the shell's handlers run
 * without a browser. Control goes from the factory to an environment, a controller and a web view,
 * and each completion handler is called before the method that took it returns. The web view keeps
 * one handler per event; to raise an event it builds an arguments object, invokes the handler and
 * reads the shell's decision back from that object's fields. With act_out_page set, Navigate
 * instead queues a small page start on a thread timer, which needs a running message loop.
 */
#include "fake_webview2.h"

#include <cwchar>
#include <map>
#include <utility>

#include "platform/windows/win32.h"

namespace kinetta::testing::webview2 {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

// ComPtr::CopyTo asks __uuidof, which the SDK's interfaces lack under mingw.
template <typename Interface, typename Out>
HRESULT copy_out(const ComPtr<Interface>& object, Out** out) {
  // A null object is no error: the caller gets a null pointer and S_OK, as when get_Response is
  // asked before a response was put.
  if (out == nullptr) return E_POINTER;
  *out = object.Get();
  // The caller owns the pointer it receives and releases it, so it needs a reference beside the
  // one `object` holds.
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}


class FakeRequest final : public StubWebResourceRequest {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string(L"GET");
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Carries one resource request to the shell and its answer back. FakeWebView::request() keeps its
// own reference to this object during the call and afterwards takes response_ from it; a null
// there means the shell gave no response.
class FakeResourceRequestedArgs final : public StubWebResourceRequestedArgs {
 public:
  explicit FakeResourceRequestedArgs(std::wstring uri) : request_(make<FakeRequest>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return copy_out(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return copy_out(response_, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Takes a reference, so the response outlives the handler that made it and can still be read
    // after the handler returns.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }

  ComPtr<ICoreWebView2WebResourceResponse> response_;

 private:
  ComPtr<FakeRequest> request_;
};

class FakeNavigationArgs final : public StubNavigationStartingArgs {
 public:
  explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }

  // FALSE until the handler cancels, so a navigation with no handler, or with one that leaves it
  // alone, counts as allowed.
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
};

class FakeNewWindowArgs final : public StubNewWindowRequestedArgs {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window;
    return S_OK;
  }

  // Both fields are read together by new_window_refused(): a handler that sets handled_ but also
  // supplies a window has not refused.
  BOOL handled_ = FALSE;
  ComPtr<ICoreWebView2> new_window_;

 private:
  std::wstring uri_;
};

class FakePermissionArgs final : public StubPermissionRequestedArgs {
 public:
  FakePermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri) : kind_(kind), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }

  // Stays DEFAULT unless the handler decides, which lets a test tell an explicit allow or deny
  // from no decision.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::wstring uri_;
};

class FakeMessageArgs final : public StubWebMessageReceivedArgs {
 public:
  FakeMessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(json_);
    return S_OK;
  }
  // The page posts objects, never plain strings.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = nullptr;
    // A message that is not a string fails here, so the shell has to read it through
    // get_WebMessageAsJson.
    return E_INVALIDARG;
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

class FakeProcessFailedArgs final : public StubProcessFailedArgs {
 public:
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Each event has a single slot: adding a second handler releases the first and takes its place.
// The token is 1 for every event, so it doesn't tell registrations apart.
template <typename Handler>
HRESULT keep(ComPtr<Handler>& slot, Handler* handler, EventRegistrationToken* token) {
  slot = handler;
  if (token != nullptr) token->value = 1;
  return S_OK;
}

// Runs `task` later on this thread's message loop, as the runtime's own
// events arrive.
void run_later(std::function<void()> task) {
  // Static because the timer callback is a plain function pointer and can capture nothing; the
  // timer's id is the only link from the callback to its task.
  static std::map<UINT_PTR, std::function<void()>> tasks;
  // With no window the system picks a fresh id and returns it. The callback runs only when this
  // thread dispatches messages, so it can't fire before the task is stored below, and a test
  // without a message loop never sees the task run.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto found = tasks.find(id);
    if (found == tasks.end()) return;
    // The task leaves the map before it runs, because it may reach run_later again through the
    // shell. A new timer could then get the id just killed, and erasing afterwards would drop the
    // new task.
    std::function<void()> due = std::move(found->second);
    tasks.erase(found);
    due();
  });
  if (timer != 0) tasks[timer] = std::move(task);
}

}  // namespace

// The view need not end in a null, so the terminator is added here: "GET" takes 4 wide characters,
// 8 bytes on Windows.
LPWSTR co_string(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(copy, text.data(), text.size());
  copy[text.size()] = L'\0';
  return copy;
}

FakeResponse::FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
    : status(status), reason(std::move(reason)), headers(std::move(headers)) {
  char buffer[65536];
  ULONG read = 0;
  // Drains the stream from its current position when the response is made. A short read still
  // succeeds, so the count ends the loop: 100000 bytes can arrive as 65536, then 34464, then 0. A
  // null stream leaves the body empty.
  while (content != nullptr && SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0) {
    body.append(buffer, read);
  }
}

// Walks the header lines and returns the first match; the name is compared with case. For
// "Content-Type: text/html\r\nCache-Control: no-store" and the name "Cache-Control", the first
// line ends at 23, the next starts at 25, and skipping 13 + 2 characters leaves "no-store".
std::string FakeResponse::header(std::string_view name) const {
  const std::string text = to_utf8(headers);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The last line may lack its line break; start then lands past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // The colon and space must follow at once, so that "Content" does not match "Content-Type:
    // text/html".
    if (line.starts_with(name) && line.substr(name.size()).starts_with(": ")) {
      return std::string(line.substr(name.size() + 2));
    }
    start = end + 2;
  }
  return "";
}

HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** result) { return copy_out(settings, result); }

HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  // A failed navigation leaves no trace in the records and raises no event.
  if (FAILED(navigate_result)) return navigate_result;
  navigations.emplace_back(uri);
  // A count of 1 here means that one script had been added before this navigation.
  scripts_at_navigation.push_back(scripts.size());
  // In a plain test only the new document is reported, at once and with null event arguments.
  // NavigationStarting and the resource request are not raised; the test does that itself with
  // navigation_allowed() and request().
  if (!act_out_page) {
    ++documents;
    if (on_content_loading_ != nullptr) on_content_loading_->Invoke(this, nullptr);
    return S_OK;
  }
  // The document is asked for, and the starting page asks the core for its
  // state, a moment after the navigation began.
  ComPtr<FakeWebView> self(this);
  // The task holds a reference to the web view and its own copy of the address, since the caller's
  // string and references may be gone when the timer fires.
  run_later([self, uri = std::wstring(uri)] {
    // A cancelled navigation ends here: nothing is requested or printed, and no document is
    // counted.
    if (!self->navigation_allowed(uri)) return;
    ComPtr<FakeResponse> response = self->request(uri);
    if (self->print) {
      // Status 0 and an empty type mean that the shell gave no response.
      self->print("served " + to_utf8(uri) + " " + std::to_string(response ? response->status : 0) + " " +
                  (response ? response->header("Content-Type") : ""));
    }
    // The document commits before the page's first message, so the shell's ContentLoading handler
    // has run by the time the command arrives. The command's id starts at 1 and goes on counting
    // over later navigations, so a second page start sends 2.
    ++self->documents;
    if (self->on_content_loading_ != nullptr) self->on_content_loading_->Invoke(self.Get(), nullptr);
    self->message(uri, L"{\"id\":" + std::to_wstring(++self->page_requests_) +
                           L",\"command\":\"get_snapshot\",\"args\":{}}");
  });
  return S_OK;
}

HRESULT FakeWebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                            EventRegistrationToken* token) {
  return keep(on_navigation_, handler, token);
}

HRESULT FakeWebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return keep(on_resource_, handler, token);
}

HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  // Filters are recorded but not applied: request() raises the event for whatever address it is
  // given, so a test has to check the filters separately.
  filters.emplace_back(uri);
  return S_OK;
}

HRESULT FakeWebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                            EventRegistrationToken* token) {
  return keep(on_new_window_, handler, token);
}

HRESULT FakeWebView::add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                             EventRegistrationToken* token) {
  return keep(on_permission_, handler, token);
}

HRESULT FakeWebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                            EventRegistrationToken* token) {
  return keep(on_message_, handler, token);
}

HRESULT FakeWebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                       EventRegistrationToken* token) {
  return keep(on_process_failed_, handler, token);
}

HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  scripts.emplace_back(script);
  // Completes before the method returns, with the same id for each script. The script text is only
  // stored for tests to read; nothing runs it.
  if (handler != nullptr) handler->Invoke(S_OK, L"script-1");
  return S_OK;
}

HRESULT FakeWebView::PostWebMessageAsJson(LPCWSTR json) {
  posted.push_back(to_utf8(json));
  if (print) print("page <- " + posted.back());
  return S_OK;
}

HRESULT FakeWebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                        EventRegistrationToken* token) {
  return keep(on_content_loading_, handler, token);
}

// The script itself is ignored and each one answers "0". Without a handler there is nobody to
// answer, so the call is not counted as waiting either.
HRESULT FakeWebView::ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (handler == nullptr) return S_OK;
  if (runs_scripts) return handler->Invoke(S_OK, L"0");
  waiting_scripts_.emplace_back(handler);
  return S_OK;
}

void FakeWebView::answer_scripts() {
  // The list is emptied before any handler runs, since a handler may execute another script. On a
  // page that is still hung, that one joins the fresh list and waits for the next call.
  // runs_scripts is left as it is.
  auto waiting = std::move(waiting_scripts_);
  waiting_scripts_.clear();
  for (auto& handler : waiting) handler->Invoke(S_OK, L"0");
}

bool FakeWebView::navigation_allowed(std::wstring_view uri) {
  auto args = make<FakeNavigationArgs>(std::wstring(uri));
  if (on_navigation_ != nullptr) on_navigation_->Invoke(this, args.Get());
  return args->cancel_ == FALSE;
}

// Returns null when there is no handler or it puts no response. The result holds its own
// reference, because the arguments object is released on return.
ComPtr<FakeResponse> FakeWebView::request(std::wstring_view uri) {
  auto args = make<FakeResourceRequestedArgs>(std::wstring(uri));
  if (on_resource_ != nullptr) on_resource_->Invoke(this, args.Get());
  // Only this file's fakes make responses, so the response is a FakeResponse.
  return ComPtr<FakeResponse>(static_cast<FakeResponse*>(args->response_.Get()));
}

bool FakeWebView::new_window_refused(std::wstring_view uri) {
  auto args = make<FakeNewWindowArgs>(std::wstring(uri));
  if (on_new_window_ != nullptr) on_new_window_->Invoke(this, args.Get());
  // Handled without a window of the app's own: the runtime opens none.
  return args->handled_ != FALSE && args->new_window_ == nullptr;
}

// Without a handler the answer is the DEFAULT state, not a denial.
COREWEBVIEW2_PERMISSION_STATE FakeWebView::permission(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring_view uri) {
  auto args = make<FakePermissionArgs>(kind, std::wstring(uri));
  if (on_permission_ != nullptr) on_permission_->Invoke(this, args.Get());
  return args->state_;
}

// The JSON goes to the shell unparsed, so a test can also send malformed text or a foreign source.
void FakeWebView::message(std::wstring_view source, std::wstring_view json) {
  auto args = make<FakeMessageArgs>(std::wstring(source), std::wstring(json));
  if (on_message_ != nullptr) on_message_->Invoke(this, args.Get());
}

void FakeWebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = make<FakeProcessFailedArgs>(kind);
  if (on_process_failed_ != nullptr) on_process_failed_->Invoke(this, args.Get());
}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** result) { return copy_out(webview, result); }

HRESULT FakeEnvironment::CreateCoreWebView2Controller(HWND,
                                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // This failure reaches the shell through the handler alone; the method itself reports S_OK.
  if (FAILED(controller_result)) {
    handler->Invoke(controller_result, nullptr);
    return S_OK;
  }
  auto webview = make<FakeWebView>();
  // Copied when the view is made: changing the environment's settings later does not affect
  // existing views.
  webview->act_out_page = act_out_page;
  webview->print = print;
  // Stored before the handler runs, so that FakeRuntime::webview() already finds the new view from
  // inside it.
  controllers.push_back(make<FakeController>(webview));
  handler->Invoke(S_OK, controllers.back().Get());
  return S_OK;
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** response) {
  // Null strings become empty ones, since a std::wstring can't be built from null. The body is
  // read now, so later changes to the stream don't show in the response.
  auto made = make<FakeResponse>(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
  return copy_out(made, response);
}

desktop::win32::EnvironmentFactory FakeRuntime::factory() {
  // The factory points back to this runtime, which must outlive it. Results and flags are read at
  // each call, so a test can let one start fail and the next succeed with the same factory.
  return [this](PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    // Recorded before any failure, so failed attempts count too. browser_arguments gets an entry
    // only when options supply a string, so the two lists need not line up.
    user_data_folders.emplace_back(user_data_folder != nullptr ? user_data_folder : L"");
    LPWSTR arguments = nullptr;
    if (options != nullptr && SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments != nullptr) {
      browser_arguments.emplace_back(arguments);
      ::CoTaskMemFree(arguments);
    }
    if (FAILED(environment_result)) {
      // Two ways to fail: as the return value, with the handler never called, or through the
      // handler after a successful return.
      if (!fail_in_handler) return environment_result;
      done->Invoke(environment_result, nullptr);
      return S_OK;
    }
    auto environment = make<FakeEnvironment>();
    environment->controller_result = controller_result;
    environment->act_out_page = act_out_page;
    environment->print = print;
    // Must come before the handler, which may create a controller at once; controller() and
    // webview() look in the newest environment.
    environments.push_back(environment);
    done->Invoke(S_OK, environment.Get());
    return S_OK;
  };
}

}  // namespace kinetta::testing::webview2
