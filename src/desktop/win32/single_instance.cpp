#include "single_instance.h"

#include <string_view>
#include <thread>

namespace kinetta::desktop::win32 {
namespace {

// WM_COPYDATA's tag for "started again": other programs' copies are not ours.
constexpr ULONG_PTR kStartedAgainTag = 0x4B696E65;  // "Kine"
constexpr std::wstring_view kStartedAgain = L"started-again";

bool is_started_again(const COPYDATASTRUCT* data) {
  if (data == nullptr || data->dwData != kStartedAgainTag) return false;
  if (data->cbData != kStartedAgain.size() * sizeof(wchar_t)) return false;
  return std::wstring_view(static_cast<const wchar_t*>(data->lpData), kStartedAgain.size()) == kStartedAgain;
}

}  // namespace

Result<std::unique_ptr<InstanceMutex>> claim_instance() {
  platform::win32::Handle mutex(::CreateMutexW(nullptr, TRUE, kInstanceMutexName));
  if (!mutex.valid()) return platform::win32::last_error();
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceMutex>();
  return std::make_unique<InstanceMutex>(std::move(mutex));
}

Status notify_running_instance(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    HWND running = ::FindWindowW(kMessageWindowClass, nullptr);
    if (running != nullptr) {
      // This start has the foreground (the user just started it); the
      // running instance may take it over to show its window.
      DWORD process = 0;
      ::GetWindowThreadProcessId(running, &process);
      if (process != 0) ::AllowSetForegroundWindow(process);
      COPYDATASTRUCT data{kStartedAgainTag, static_cast<DWORD>(kStartedAgain.size() * sizeof(wchar_t)),
                          const_cast<wchar_t*>(kStartedAgain.data())};
      DWORD_PTR answer = 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const UINT timeout = static_cast<UINT>(std::max<long long>(100, left.count()));
      if (::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, timeout,
                                &answer) != 0 &&
          answer == TRUE) {
        return Status::success();
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("The running instance did not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status Win32InstanceListener::listen(std::function<bool()> on_started_again) {
  window_.on(WM_COPYDATA, [on_started_again = std::move(on_started_again)](WPARAM, LPARAM lparam) -> LRESULT {
    if (!is_started_again(reinterpret_cast<const COPYDATASTRUCT*>(lparam))) return FALSE;
    return on_started_again() ? TRUE : FALSE;
  });
  return Status::success();
}

void Win32InstanceListener::stop_listening() { window_.on(WM_COPYDATA, nullptr); }

}  // namespace kinetta::desktop::win32
