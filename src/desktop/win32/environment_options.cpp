/*
 * Implements the options object from which WebView2 reads its browser arguments, language and
 * oldest runtime version. The texts live in wide string members: getters hand out copies made by
 * co_copy, setters replace the member. The object is reference counted and deletes itself on the
 * last Release().
 */
#include "environment_options.h"

#include <cwchar>
#include <string>

#include "com.h"

namespace kinetta::desktop::win32 {
namespace {

// A copy the caller frees with CoTaskMemFree, as the interface demands.
HRESULT co_copy(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  // One more for the terminator: a text of 2 characters takes 3 wchar_t, which is 6 bytes on
  // Windows.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  *value = copy;
  return S_OK;
}

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring_view arguments)
      : ComObject(IID_ICoreWebView2EnvironmentOptions), arguments_(arguments) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return co_copy(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the text; a std::wstring cannot be assigned from a null pointer.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  // Accepts the value without storing it, so the getter goes on answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  // Private, so that outside code can end the object only through Release().
  ~EnvironmentOptions() override = default;

  std::wstring arguments_;
  std::wstring language_;
  // The runtime version WebView2EnvironmentOptions.h of the pinned SDK names
  // (read by the build), as the SDK's own options class would report it.
  std::wstring target_version_ = KINETTA_WEBVIEW2_TARGET_VERSION;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring_view browser_arguments) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // Attach takes over the reference the object is born with. Adding another here would keep the
  // count from reaching zero.
  options.Attach(new EnvironmentOptions(browser_arguments));
  return options;
}

}  // namespace kinetta::desktop::win32
