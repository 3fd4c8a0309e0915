// The loader of the Windows test build (kinetta-test.exe, never shipped): in
// place of WebView2Loader.dll and an installed runtime, fake web views that
// act out a starting page and print every web message the page gets on the
// standard output, so that a test under wine can follow the program.
#include "desktop/win32/webview2_loader.h"
#include "fake_webview2.h"

namespace kinetta::desktop::win32 {

Result<EnvironmentFactory> load_webview2() {
  // Lives as long as the process: the program keeps the factory to the end.
  static auto* runtime = [] {
    auto* made = new testing::webview2::FakeRuntime();
    made->act_out_page = true;
    made->print = [](const std::string& line) {
      HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
      if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
      const std::string text = line + "\n";
      DWORD written = 0;
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    };
    return made;
  }();
  return runtime->factory();
}

}  // namespace kinetta::desktop::win32
