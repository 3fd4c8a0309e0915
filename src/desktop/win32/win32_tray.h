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
#include <mutex>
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

// Shell_NotifyIconW as the tray calls it; tests put a fake here.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// The message window's timer that adds the icon again while the
// notification area refuses it (at logon the taskbar may not be there yet).
inline constexpr UINT_PTR kTrayRetryTimer = 1;
inline constexpr UINT kTrayRetryMilliseconds = 2000;

class Win32Tray final : public TrayIcon {
 public:
  // Adds the icon, drawn by `draw_icon` at the notification area's size (the
  // tray owns what it draws). An icon the notification area does not take
  // yet is added again on Explorer's "TaskbarCreated" and every
  // kTrayRetryMilliseconds until it is there; the program runs meanwhile.
  static Result<std::unique_ptr<TrayIcon>> build(MessageWindow& window, std::function<HICON(int size)> draw_icon,
                                                 std::function<void(TrayAction)> on_action,
                                                 NotifyIconCall notify = &::Shell_NotifyIconW);
  ~Win32Tray() override;

  // The menu's lines here; the tooltip through a thread of its own, since
  // the call into Explorer can block for seconds while Explorer is busy.
  void show_texts(const TrayTexts& texts) override;

 private:
  Win32Tray(MessageWindow& window, std::function<HICON(int)> draw_icon, std::function<void(TrayAction)> on_action,
            NotifyIconCall notify)
      : window_(window), draw_icon_(std::move(draw_icon)), on_action_(std::move(on_action)), notify_(std::move(notify)) {}
  void redraw_icon();
  bool add_icon();
  void keep_adding();
  void send_tooltip();
  void open_menu();
  LRESULT on_tray_message(LPARAM lparam);
  void on_command(UINT id);

  MessageWindow& window_;
  std::function<HICON(int)> draw_icon_;
  std::function<void(TrayAction)> on_action_;
  NotifyIconCall notify_;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool version_4_ = false;
  bool retrying_ = false;
  std::mutex tooltip_mutex_;
  std::wstring tooltip_ = L"Kinetta";
  bool tooltip_due_ = false;  // a tooltip update is on its way to the thread
  // Last, so that it stops before what its tasks use goes away.
  WorkerPool shell_{1};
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
