/*
 * Settles which of several starts keeps running and carries a later start's request to the first.
 * claim_instance makes or finds the named mutex, and hand_over chooses between bringing the
 * running window forward and replacing that instance, from what is known of both sides' rights.
 * Both requests travel through send_to_running_instance as WM_COPYDATA to the window found by its
 * class, and Win32InstanceListener answers them there with TRUE or FALSE. Sender and listener
 * share the tag and the two texts, so a change to these must reach both sides.
 */
#include "single_instance.h"

#include <string_view>
#include <thread>

namespace kinetta::desktop::win32 {
namespace {

// WM_COPYDATA's tag for "started again": other programs' copies are not ours.
constexpr ULONG_PTR kStartedAgainTag = 0x4B696E65;  // "Kine"
constexpr std::wstring_view kStartedAgain = L"started-again";
constexpr std::wstring_view kMakeWay = L"make-way";

bool carries(const COPYDATASTRUCT* data, std::wstring_view text) {
  if (data == nullptr || data->dwData != kStartedAgainTag) return false;
  // cbData counts bytes: the 13 characters of kStartedAgain must arrive as 26. Comparing the
  // length before lpData is read keeps the view inside the copied block.
  if (data->cbData != text.size() * sizeof(wchar_t)) return false;
  return std::wstring_view(static_cast<const wchar_t*>(data->lpData), text.size()) == text;
}

// nullopt means that the token could not be opened or read. this_process_elevated turns that into
// false, while running_instance_elevated passes it on.
std::optional<bool> elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  platform::win32::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

// Sends `text` to the running instance's message window until it answers
// TRUE or `patience` runs out.
Status send_to_running_instance(std::wstring_view text, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Looked up anew in each round, since the window may appear only after this start began to
    // wait.
    HWND running = ::FindWindowW(kMessageWindowClass, nullptr);
    if (running != nullptr) {
      // This start has the foreground (the user just started it); the
      // running instance may take it over to show its window.
      DWORD process = 0;
      ::GetWindowThreadProcessId(running, &process);
      if (process != 0) ::AllowSetForegroundWindow(process);
      COPYDATASTRUCT data{kStartedAgainTag, static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                          const_cast<wchar_t*>(text.data())};
      DWORD_PTR answer = 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // At least 100 ms even near the deadline: with 30 ms left the call may still wait 100, so
      // the whole can last slightly longer than `patience`.
      const UINT timeout = static_cast<UINT>(std::max<long long>(100, left.count()));
      if (::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, timeout,
                                &answer) != 0 &&
          answer == TRUE) {
        return Status::success();
      }
    }
    // Tested after the attempt, so a `patience` of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return fail("The running instance did not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<std::unique_ptr<InstanceMutex>> claim_instance(const CreateMutexCall& create_mutex) {
  platform::win32::Handle mutex(create_mutex(kInstanceMutexName));
  // Read before any other call can overwrite it: ERROR_ALREADY_EXISTS comes with a valid handle,
  // and only this value tells an opened mutex from a new one.
  const DWORD error = ::GetLastError();
  if (!mutex.valid()) {
    // Made by an instance with administrator rights: it runs.
    if (error == ERROR_ACCESS_DENIED) return std::unique_ptr<InstanceMutex>();
    return platform::win32::error_from(error);
  }
  if (error == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceMutex>();
  return std::make_unique<InstanceMutex>(std::move(mutex));
}

HandOver hand_over(bool this_elevated, std::optional<bool> running_elevated) {
  // An absent value compares unequal to false, so unknown rights lead to BringForward.
  if (this_elevated && running_elevated == false) return HandOver::TakeOver;
  return HandOver::BringForward;
}

bool this_process_elevated() { return elevated(::GetCurrentProcess()).value_or(false); }

std::optional<bool> running_instance_elevated() {
  HWND running = ::FindWindowW(kMessageWindowClass, nullptr);
  DWORD id = 0;
  if (running != nullptr) ::GetWindowThreadProcessId(running, &id);
  // Zero covers both no window and a window that vanished before its process was read.
  if (id == 0) return std::nullopt;
  platform::win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process.valid()) return std::nullopt;
  return elevated(process.get());
}

Status ask_running_instance_to_make_way(std::chrono::milliseconds patience) {
  return send_to_running_instance(kMakeWay, patience);
}

Status notify_running_instance(std::chrono::milliseconds patience) {
  return send_to_running_instance(kStartedAgain, patience);
}

Status Win32InstanceListener::listen(std::function<bool()> on_started_again) {
  window_.on(WM_COPYDATA, [this, on_started_again = std::move(on_started_again)](WPARAM, LPARAM lparam) -> LRESULT {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (carries(data, kStartedAgain)) return on_started_again() ? TRUE : FALSE;
    // make_way_ is read when the message arrives, so on_make_way may be called before or after
    // listen. While it is empty the sender gets FALSE and tries again until its deadline.
    if (carries(data, kMakeWay) && make_way_) return make_way_() ? TRUE : FALSE;
    return FALSE;
  });
  return Status::success();
}

void Win32InstanceListener::stop_listening() { window_.on(WM_COPYDATA, nullptr); }

}  // namespace kinetta::desktop::win32
