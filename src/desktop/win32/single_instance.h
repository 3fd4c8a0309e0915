// One running Kinetta per user session: a named mutex in the session's
// namespace says who runs, and a later start hands itself over through a
// message to the running instance's message window, which it finds by class.
// The mutex dies with its process, so a crash never locks the app out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/result.h"
#include "desktop/shell.h"
#include "message_window.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {

inline constexpr const wchar_t* kInstanceMutexName = L"Local\\velmar.tovari.kinetta";

// Held for the life of the running instance.
class InstanceMutex {
 public:
  explicit InstanceMutex(platform::win32::Handle mutex) : mutex_(std::move(mutex)) {}

 private:
  platform::win32::Handle mutex_;
};

// Takes the instance mutex; null when another instance holds it.
Result<std::unique_ptr<InstanceMutex>> claim_instance();

// Tells the running instance that the program was started again, letting it
// take the foreground, and waits up to `patience` for it to take the start
// over (it may still be starting and have no message window yet).
Status notify_running_instance(std::chrono::milliseconds patience);

// The running instance's side: later starts arrive as messages to the
// message window.
class Win32InstanceListener final : public InstanceListener {
 public:
  explicit Win32InstanceListener(MessageWindow& window) : window_(window) {}
  Status listen(std::function<bool()> on_started_again) override;
  void stop_listening() override;

 private:
  MessageWindow& window_;
};

}  // namespace kinetta::desktop::win32
