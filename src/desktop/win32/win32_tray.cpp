#include "win32_tray.h"

#include <cwchar>

#include "desktop/tray_text.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

using platform::win32::to_wide;

constexpr UINT kTrayMessage = WM_APP + 2;

// Copies `text` into a fixed field of NOTIFYICONDATAW, cut to fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::wmemcpy(field, text.c_str(), length);
  field[length] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

// The small-icon size at the taskbar's scale, which may differ from the
// primary monitor's.
int tray_icon_size() {
  HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr);
  UINT dpi = taskbar != nullptr ? ::GetDpiForWindow(taskbar) : 0;
  if (dpi == 0) dpi = ::GetDpiForSystem();
  return ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> Win32Tray::build(MessageWindow& window, std::function<HICON(int size)> draw_icon,
                                                   std::function<void(TrayAction)> on_action, NotifyIconCall notify) {
  std::unique_ptr<Win32Tray> tray(new Win32Tray(window, std::move(draw_icon), std::move(on_action), std::move(notify)));
  tray->menu_ = ::CreatePopupMenu();
  if (tray->menu_ == nullptr) return fail("Could not create the tray menu: " + platform::win32::last_error().message);
  struct Item {
    UINT id;
    std::string_view label;
  };
  const Item items[] = {
      {kTrayStatus, kStatusLabelAtStart}, {kTrayDoASet, "Do a set"},  {kTrayPosture, kPostureLabelAtStart},
      {kTraySettings, "Settings"},        {kTrayLockNow, "Lock now"}, {kTrayQuit, "Quit"},
  };
  for (const Item& item : items) {
    // The status line is information only: shown greyed, does nothing.
    const UINT flags = MF_STRING | (item.id == kTrayStatus ? MF_GRAYED : 0u);
    ::AppendMenuW(tray->menu_, flags, item.id, to_wide(item.label).c_str());
    if (item.id == kTrayStatus) ::AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr);
  }

  Win32Tray* self = tray.get();
  window.on(kTrayMessage, [self](WPARAM, LPARAM lparam) { return self->on_tray_message(lparam); });
  window.on(WM_COMMAND, [self](WPARAM wparam, LPARAM) {
    self->on_command(LOWORD(wparam));
    return LRESULT{0};
  });
  window.on(WM_TIMER, [self](WPARAM timer, LPARAM) {
    // A tick already queued when the icon got in has nothing left to do.
    if (timer == kTrayRetryTimer && self->retrying_) self->keep_adding();
    return LRESULT{0};
  });
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  if (tray->taskbar_created_ != 0) {
    // Explorer runs with normal rights; its broadcast must reach an
    // instance started as administrator too.
    ::ChangeWindowMessageFilterEx(window.hwnd(), tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    window.on(tray->taskbar_created_, [self](WPARAM, LPARAM) {
      // Explorer started again and knows no icons: ours comes back, drawn
      // for the new taskbar's scale.
      self->redraw_icon();
      self->keep_adding();
      return LRESULT{0};
    });
  }
  tray->redraw_icon();
  tray->keep_adding();
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

Win32Tray::~Win32Tray() {
  ::KillTimer(window_.hwnd(), kTrayRetryTimer);
  // A tooltip still on its way must not follow the icon's removal.
  shell_.wait_idle();
  // A process that ends leaves no icon behind.
  NOTIFYICONDATAW data = icon_data(window_.hwnd());
  notify_(NIM_DELETE, &data);
  window_.on(kTrayMessage, nullptr);
  window_.on(WM_COMMAND, nullptr);
  window_.on(WM_TIMER, nullptr);
  if (taskbar_created_ != 0) window_.on(taskbar_created_, nullptr);
  if (menu_ != nullptr) ::DestroyMenu(menu_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

void Win32Tray::redraw_icon() {
  HICON drawn = draw_icon_(tray_icon_size());
  if (drawn == nullptr) return;
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  icon_ = drawn;
}

void Win32Tray::keep_adding() {
  if (add_icon()) {
    if (retrying_) ::KillTimer(window_.hwnd(), kTrayRetryTimer);
    retrying_ = false;
    return;
  }
  if (!retrying_) retrying_ = ::SetTimer(window_.hwnd(), kTrayRetryTimer, kTrayRetryMilliseconds, nullptr) != 0;
}

bool Win32Tray::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_.hwnd());
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  {
    std::lock_guard lock(tooltip_mutex_);
    copy_field(data.szTip, tooltip_);
  }
  if (!notify_(NIM_ADD, &data)) {
    // Explorer may still have the icon ("TaskbarCreated" also comes when the
    // taskbar's scale changes): then it only takes the new image.
    data.uFlags = NIF_ICON;
    return notify_(NIM_MODIFY, &data) != FALSE;
  }
  data.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = notify_(NIM_SETVERSION, &data) != FALSE;
  return true;
}

LRESULT Win32Tray::on_tray_message(LPARAM lparam) {
  // Version 4 names the event in the low word; older shells send plain
  // mouse messages. Either button opens the menu, the only thing the icon does.
  const UINT event = version_4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
  switch (event) {
    case WM_CONTEXTMENU:
    case NIN_SELECT:
    case NIN_KEYSELECT:
      if (version_4_) open_menu();
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (!version_4_) open_menu();
      break;
    default:
      break;
  }
  return 0;
}

void Win32Tray::open_menu() {
  POINT at{};
  ::GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the empty message afterwards lets it close properly.
  ::SetForegroundWindow(window_.hwnd());
  ::TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_.hwnd(), nullptr);
  ::PostMessageW(window_.hwnd(), WM_NULL, 0, 0);
}

void Win32Tray::on_command(UINT id) {
  switch (id) {
    case kTrayDoASet:
      return on_action_(TrayAction::DoASet);
    case kTrayPosture:
      return on_action_(TrayAction::Posture);
    case kTraySettings:
      return on_action_(TrayAction::Settings);
    case kTrayLockNow:
      return on_action_(TrayAction::LockNow);
    case kTrayQuit:
      return on_action_(TrayAction::Quit);
    default:
      return;  // the status line and anything else do nothing
  }
}

void Win32Tray::show_texts(const TrayTexts& texts) {
  ::ModifyMenuW(menu_, kTrayPosture, MF_BYCOMMAND | MF_STRING, kTrayPosture, to_wide(texts.posture).c_str());
  ::ModifyMenuW(menu_, kTrayStatus, MF_BYCOMMAND | MF_STRING | MF_GRAYED, kTrayStatus, to_wide(texts.status).c_str());
  {
    std::lock_guard lock(tooltip_mutex_);
    tooltip_ = to_wide(texts.tooltip);
    // While Explorer holds up one update, the next ones only replace the
    // text it will get: updates never pile up behind a busy Explorer.
    if (tooltip_due_) return;
    tooltip_due_ = true;
  }
  shell_.submit([this] { send_tooltip(); });
}

void Win32Tray::send_tooltip() {
  NOTIFYICONDATAW data = icon_data(window_.hwnd());
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  {
    std::lock_guard lock(tooltip_mutex_);
    copy_field(data.szTip, tooltip_);
    tooltip_due_ = false;
  }
  // Fails while the icon is not there; the next pass sets it again.
  notify_(NIM_MODIFY, &data);
}

void BalloonNotifier::show(const std::string& title, const std::string& body, Failure on_failure) {
  sender_.submit([this, title = to_wide(title), body = to_wide(body), on_failure = std::move(on_failure)] {
    NOTIFYICONDATAW data = icon_data(tray_window_);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_field(data.szInfoTitle, title);
    copy_field(data.szInfo, body);
    ::SetLastError(0);
    if (::Shell_NotifyIconW(NIM_MODIFY, &data)) return;
    const DWORD code = ::GetLastError();
    std::string message = "The notification area did not take the notification";
    if (code != 0) message += ": " + platform::win32::error_from(code).message;
    loop_.post([on_failure, message] { on_failure(message); });
  });
}

}  // namespace kinetta::desktop::win32
