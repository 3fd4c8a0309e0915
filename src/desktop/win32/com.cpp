#include "com.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {

std::string take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = platform::win32::to_utf8(text);
  ::CoTaskMemFree(text);
  return out;
}

std::string call_failure(std::string_view call, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
  // An HRESULT made from a Win32 error carries the system's own text.
  const int system_code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<int>(result);
  std::string text = platform::os_error_text(system_code);
  // "... (os error N)" names the Win32 code; the HRESULT is what the SDK documents.
  if (const auto open = text.rfind(" (os error "); open != std::string::npos) text.erase(open);
  return std::string(call) + " failed: " + text + " (" + code + ")";
}

}  // namespace kinetta::desktop::win32
