// Small COM helpers for the Windows shell: WebView2's completion and event
// handlers as lambdas, strings the runtime allocates, and the text of a
// failed call.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "webview2.h"

namespace kinetta::desktop::win32 {

// IUnknown for an object that implements one interface (whose id is `iid`),
// counting its references; it deletes itself when the last one goes.
template <typename Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> references_{1};
};

// One WebView2 handler interface (IUnknown plus Invoke) whose Invoke calls a
// function. Made with make_handler below.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (Interface::*)(Args...)> final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Handler(const IID& iid, Function function) : ComObject<Interface>(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Handler() override = default;

  Function function_;
};

// A handler of `Interface` (whose id is `iid`) calling `function`.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
  ComPtr<Interface> handler;
  handler.Attach(new Handler<Interface>(iid, std::move(function)));
  return handler;
}

// A string that WebView2 allocated with CoTaskMemAlloc, as UTF-8; freed here.
std::string take_co_string(LPWSTR text);

// "ICoreWebView2::Navigate failed: <the system's text> (0x80070002)".
std::string call_failure(std::string_view call, HRESULT result);

}  // namespace kinetta::desktop::win32
