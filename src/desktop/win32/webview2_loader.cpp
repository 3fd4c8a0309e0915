/*
 * Loads the WebView2 loader from beside the executable, asks it whether a runtime is installed,
 * and returns a factory that makes environments through it. load_webview2 takes these steps in
 * order and stops at the first failure, with a text the caller can show as it is. The factory
 * holds a bare function pointer into the DLL, which stays valid because the module is not freed.
 */
#include "webview2_loader.h"

#include "com.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The folder kinetta.exe is in: the loader is looked for there alone, never
// along the DLL search path.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, 1040) until the length is smaller.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

Result<EnvironmentFactory> load_webview2() {
  const std::wstring path = program_folder() + L"WebView2Loader.dll";
  // Loaded once for the life of the process.
  HMODULE loader = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) {
    return fail(runtime_help("WebView2Loader.dll could not be loaded from " + platform::win32::to_utf8(path) + ": " +
                             platform::win32::last_error().message));
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create == nullptr || version == nullptr) {
    return fail(runtime_help("WebView2Loader.dll in " + platform::win32::to_utf8(path) +
                             " lacks the functions Kinetta needs"));
  }
  LPWSTR installed = nullptr;
  const HRESULT found = version(nullptr, &installed);
  const std::string installed_text = take_co_string(installed);
  if (FAILED(found)) {
    return fail(runtime_help("The WebView2 Runtime could not be found (" +
                             call_failure("GetAvailableCoreWebView2BrowserVersionString", found) + ")"));
  }
  // A call that succeeds but yields no version text also counts as no runtime.
  if (installed_text.empty()) return fail(runtime_help("The WebView2 Runtime is not installed"));
  // The null in front names no browser folder of its own, so the environment uses the installed
  // runtime, the same choice the version query above was given.
  return EnvironmentFactory([create](PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create(nullptr, user_data_folder, options, done);
  });
}

}  // namespace kinetta::desktop::win32
