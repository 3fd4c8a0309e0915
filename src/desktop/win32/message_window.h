// A hidden top-level window of the app's own class that the Windows shell's
// pieces hang their messages on: the main loop's queue, the tray icon's
// callbacks and menu commands, Explorer's "TaskbarCreated" broadcast (which
// only top-level windows get) and a later start's hand-over, which finds the
// running instance by the class name.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "desktop/shell.h"

namespace kinetta::desktop::win32 {

inline constexpr const wchar_t* kMessageWindowClass = L"velmar.tovari.kinetta.messages";

class MessageWindow {
 public:
  using Handler = std::function<LRESULT(WPARAM, LPARAM)>;

  static Result<std::unique_ptr<MessageWindow>> create(HINSTANCE instance);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Main thread. `handler` answers `message` from now on (an empty one: the
  // default answer again; for WM_CLOSE that is to do nothing, never to be
  // destroyed).
  void on(UINT message, Handler handler);

 private:
  MessageWindow() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  std::map<UINT, Handler> handlers_;
};

// The thread's message loop as the controller sees it: posted closures run
// on the main thread, in order, through one message to the message window.
class Win32MainLoop final : public MainLoop {
 public:
  explicit Win32MainLoop(MessageWindow& window);

  void post(std::function<void()> task) override;
  void discard() override;
  void quit(int status) override;

 private:
  void drain();

  MessageWindow& window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;  // a drain message is on its way
};

}  // namespace kinetta::desktop::win32
