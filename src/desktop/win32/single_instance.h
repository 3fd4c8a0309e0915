// One running Kinetta per user session: a named mutex in the session's
// namespace says who runs, and a later start hands itself over through a
// message to the running instance's message window, which it finds by class.
// The mutex dies with its process, so a crash never locks the app out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// CreateMutexW as claim_instance calls it (tests put a fake here): the
// handle, with the call's error left for GetLastError.
using CreateMutexCall = std::function<HANDLE(LPCWSTR name)>;

// Takes the instance mutex; null when another instance holds it. An
// instance running with administrator rights made the mutex with its own
// default security, which refuses a start without them: that start finds
// Kinetta running all the same.
Result<std::unique_ptr<InstanceMutex>> claim_instance(
    const CreateMutexCall& create_mutex = [](LPCWSTR name) { return ::CreateMutexW(nullptr, TRUE, name); });

// What a start does when another instance runs. Only administrator rights
// let Kinetta block websites; a start with them that finds an instance
// without them (the autostart, say) makes that one end as at "Quit" and runs
// in its place. Every other start brings the running window forward.
enum class HandOver { BringForward, TakeOver };
// `running_elevated` absent: the running instance's rights could not be read.
HandOver hand_over(bool this_elevated, std::optional<bool> running_elevated);

// Whether this process runs with administrator rights (false when unknown).
bool this_process_elevated();
// The rights of the process that owns the running instance's message window.
std::optional<bool> running_instance_elevated();

// Tells the running instance that the program was started again, letting it
// take the foreground, and waits up to `patience` for it to take the start
// over (it may still be starting and have no message window yet).
Status notify_running_instance(std::chrono::milliseconds patience);

// Asks the running instance to end as at "Quit" for a start with more
// rights; success once it has let the exit through (it then ends and lets go
// of the mutex).
Status ask_running_instance_to_make_way(std::chrono::milliseconds patience);

// The running instance's side: later starts arrive as messages to the
// message window.
class Win32InstanceListener final : public InstanceListener {
 public:
  explicit Win32InstanceListener(MessageWindow& window) : window_(window) {}
  Status listen(std::function<bool()> on_started_again) override;
  void stop_listening() override;

  // Main thread. `make_way` answers a start with more rights that asks this
  // instance to end: true once the exit was let through.
  void on_make_way(std::function<bool()> make_way) { make_way_ = std::move(make_way); }

 private:
  MessageWindow& window_;
  std::function<bool()> make_way_;
};

}  // namespace kinetta::desktop::win32
