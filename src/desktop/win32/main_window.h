// The main window: "Kinetta", 1120 × 860 logical pixels at start, no smaller
// than 760 × 650, per-monitor DPI aware; the web view fills it. Closing it
// only hides it (the close handler is the controller's).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "core/result.h"
#include "desktop/shell.h"
#include "webview_host.h"

namespace kinetta::desktop::win32 {

inline constexpr const wchar_t* kMainWindowClass = L"velmar.tovari.kinetta.main";

class MainWindow final : public PageWindow {
 public:
  // Creates the window (not yet shown) with the icons, which it does not own.
  static Result<std::unique_ptr<MainWindow>> create(HINSTANCE instance, HICON big_icon, HICON small_icon,
                                                    std::function<void()> on_close);
  ~MainWindow() override;

  HWND hwnd() const { return hwnd_; }
  // The web view that fills the window; null: none (yet).
  void attach(WebViewHost* host);
  // The window's area for the web view, in physical pixels.
  RECT content_bounds() const;

  void present() override;
  void hide() override;
  void deliver_event(std::string_view name, const Json& payload) override;
  void reload_page(std::string_view view) override;

 private:
  MainWindow() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  WebViewHost* host_ = nullptr;
  std::function<void()> on_close_;
};

}  // namespace kinetta::desktop::win32
