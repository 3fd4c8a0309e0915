/*
 * Gets a closing message to the user by trying the error stream first and a message box second,
 * and words the failures that are cured by installing the WebView2 Runtime.
 */
#include "report.h"

#include <windows.h>

#include "platform/windows/win32.h"
#include "webview2_loader.h"

namespace kinetta::desktop::win32 {
namespace {

HANDLE error_stream() {
  // GetStdHandle gives INVALID_HANDLE_VALUE on failure and null when the process has no such
  // stream; folding both into null leaves one test.
  HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  return stream == INVALID_HANDLE_VALUE ? nullptr : stream;
}

}  // namespace

bool write_error_line(const std::string& text) {
  HANDLE stream = error_stream();
  if (stream == nullptr) return false;
  const std::string line = text + "\n";
  DWORD written = 0;
  // A short write counts as failure too: for "abc" four bytes must go out, or report_to_user shows
  // the box.
  return ::WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != FALSE &&
         written == line.size();
}

std::string runtime_help(const std::string& what_went_wrong) {
  return what_went_wrong +
         ". Kinetta shows its window with the Microsoft Edge WebView2 Runtime: install the Evergreen WebView2 "
         "Runtime from " +
         kRuntimeDownload + " and start Kinetta again.";
}

void report_to_user(const std::string& text) {
  if (write_error_line(text)) return;
  ::MessageBoxW(nullptr, platform::win32::to_wide(text).c_str(), L"Kinetta", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kinetta::desktop::win32
