// The tray icon (Shell_NotifyIconW) with the menu of the tray, opened by
// either mouse button; the menu's choices arrive as WM_COMMAND at the message
// window. The icon comes back when Explorer starts again ("TaskbarCreated").
// Notifications are the icon's balloons, sent from a thread of their own so
// that a slow shell never holds up the main thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "desktop/shell.h"
#include "desktop/worker_pool.h"
#include "message_window.h"

namespace kinetta::desktop::win32 {

// The icon's id for its window, and the menu's command ids, which a test
// may post as WM_COMMAND to the message window like the menu does.
inline constexpr UINT kTrayIconId = 1;
enum TrayCommand : UINT {
  kTrayStatus = 100,
  kTrayDoASet,
  kTrayPosture,
  kTraySettings,
  kTrayLockNow,
  kTrayQuit,
};

class Win32Tray final : public TrayIcon {
 public:
  // Adds the icon with `icon` as its image (the tray does not own it).
  static Result<std::unique_ptr<TrayIcon>> build(MessageWindow& window, HICON icon,
                                                 std::function<void(TrayAction)> on_action);
  ~Win32Tray() override;

  void show_texts(const TrayTexts& texts) override;

 private:
  Win32Tray(MessageWindow& window, HICON icon, std::function<void(TrayAction)> on_action)
      : window_(window), icon_(icon), on_action_(std::move(on_action)) {}
  bool add_icon();
  void open_menu();
  LRESULT on_tray_message(LPARAM lparam);
  void on_command(UINT id);

  MessageWindow& window_;
  HICON icon_;
  std::function<void(TrayAction)> on_action_;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool version_4_ = false;
  std::wstring tooltip_ = L"Kinetta";
};

// Desktop notifications as the tray icon's balloon.
class BalloonNotifier final : public Notifier {
 public:
  BalloonNotifier(MainLoop& loop, HWND tray_window) : loop_(loop), tray_window_(tray_window) {}

  void show(const std::string& title, const std::string& body, Failure on_failure) override;

 private:
  MainLoop& loop_;
  HWND tray_window_;
  WorkerPool sender_{1};
};

}  // namespace kinetta::desktop::win32
