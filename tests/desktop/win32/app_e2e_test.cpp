// The Windows program itself under wine, on a virtual display, in a wine
// prefix and a network namespace of the test's own (scripts/tests/40-windows.sh):
// - kinetta.exe without a WebView2 runtime says so and fails;
// - kinetta-test.exe, the same program on fake web views, answers on the
//   status endpoint, shows its tray icon, blocks sites and programs while
//   locked and lets go on "Quit", and hands a second start over.
// The tests drive the program as the user's desktop would: through its
// windows, its tray menu's commands and its status endpoint.
#include <windows.h>
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hosts_blocker.h"
#include "core/json.h"
#include "desktop/win32/message_window.h"
#include "desktop/win32/icons.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/win32_tray.h"
#include "fake_webview2.h"
#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::win32::to_utf8;
using platform::win32::to_wide;
using namespace std::chrono_literals;

constexpr const char* kBlockedProgram = "kinetta-blocked-probe";
constexpr const char* kBlockedSite = "blocked.example";

// Polls `done` until it holds or `patience` runs out; the last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A started program with its output streams read on threads of their own.
class Program {
 public:
  // `with_streams` false: started as from Explorer, with no standard streams.
  // `arguments` follow the program's name on its command line.
  // `broken_error_stream`: the standard error stream is a handle that takes
  // no writes (the read end of a pipe), as a launcher may leave behind.
  Program(const std::filesystem::path& exe, bool with_streams = true, const std::wstring& arguments = L"",
          bool broken_error_stream = false) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (with_streams) {
      ::CreatePipe(&out_read, &out_write, &inherit, 0);
      ::CreatePipe(&err_read, &err_write, &inherit, 0);
      ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
      ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
      startup.hStdOutput = out_write;
      startup.hStdError = err_write;
      if (broken_error_stream) {
        ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        startup.hStdError = err_read;
      }
    }
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    PROCESS_INFORMATION info{};
    started_ = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, with_streams ? TRUE : FALSE, 0,
                                nullptr, exe.parent_path().c_str(), &startup, &info) != FALSE;
    if (out_write != nullptr) ::CloseHandle(out_write);
    if (err_write != nullptr) ::CloseHandle(err_write);
    if (broken_error_stream && err_read != nullptr) {
      // Only the child uses it; nothing is ever written for the reader.
      ::CloseHandle(err_read);
      err_read = nullptr;
    }
    if (!started_) {
      if (out_read != nullptr) ::CloseHandle(out_read);
      if (err_read != nullptr) ::CloseHandle(err_read);
      return;
    }
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    ::CloseHandle(info.hThread);
    if (with_streams) {
      out_reader_ = std::thread([this, out_read] { drain(out_read, out_); });
      if (err_read != nullptr) err_reader_ = std::thread([this, err_read] { drain(err_read, err_); });
    }
  }

  ~Program() {
    if (process_ != nullptr && running()) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, 10000);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    if (process_ != nullptr) ::CloseHandle(process_);
  }

  bool started() const { return started_; }
  DWORD id() const { return id_; }
  bool running() const { return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  // The exit status, or -1 if it did not end within `patience`.
  long exit_status(std::chrono::milliseconds patience = 60s) {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    return static_cast<long>(status);
  }

  std::string out() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

  // The payloads of the events the page got ("page <- {event, payload}"), in order.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> found;
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("page <- ")) continue;
      const Json message = Json::parse(line.substr(8), nullptr, false);
      if (message.is_object() && message.value("event", "") == name) found.push_back(message["payload"]);
    }
    return found;
  }

  // The top-level windows of this process, hidden ones too, that `match` accepts.
  std::vector<HWND> windows_where(const std::function<bool(HWND)>& match) const {
    struct Search {
      DWORD id;
      const std::function<bool(HWND)>* match;
      std::vector<HWND> found;
    } search{id_, &match, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* search = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(hwnd, &owner);
          if (owner == search->id && (*search->match)(hwnd)) search->found.push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The top-level window of this process with `window_class`, or null.
  HWND window(const wchar_t* window_class) const {
    const std::vector<HWND> found = windows_where([&](HWND hwnd) {
      wchar_t name[256] = {};
      ::GetClassNameW(hwnd, name, 256);
      return std::wstring_view(name) == window_class;
    });
    return found.empty() ? nullptr : found.front();
  }

  // The top-level windows of this process titled `title`.
  std::vector<HWND> windows_titled(const wchar_t* title) const {
    return windows_where([&](HWND hwnd) {
      wchar_t text[256] = {};
      ::GetWindowTextW(hwnd, text, 256);
      return std::wstring_view(text) == title;
    });
  }

 private:
  void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      std::lock_guard lock(mutex_);
      into.append(buffer, read);
    }
    ::CloseHandle(pipe);
  }

  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

// Whether the shell shows an icon of the program's tray window: changing
// nothing of an icon succeeds only for one that is there.
bool tray_icon_shown(HWND tray_window) {
  if (tray_window == nullptr) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray_window;
  data.uID = kTrayIconId;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The document the endpoint must serve for the state the page was last sent.
std::string expected_document(const Json& snapshot) {
  const Json& gate = snapshot["gate"];
  const Json& settings = snapshot["settings"];
  nlohmann::json document = nlohmann::json::object();  // keys sorted
  document["blockedSites"] = settings["blockedSites"];
  document["cycle"] = gate["cycle"];
  document["cycleReps"] = gate["cycleReps"];
  document["exerciseReps"] = nlohmann::json(gate["exerciseReps"]);
  Json exercises = gate["quickSet"].is_null() ? settings["exercises"] : Json::array({gate["quickSet"]});
  if (exercises.empty()) exercises = Json::array({{{"exercise", "pushups"}, {"target", settings["targetReps"]}}});
  document["exercises"] = nlohmann::json(exercises);
  document["locked"] = gate["locked"];
  document["repsToday"] = gate["repsToday"];
  document["siteStatus"] = snapshot["siteStatus"];
  document["targetReps"] = settings["targetReps"];
  document["unlockMode"] = settings["unlockMode"];
  document["version"] = "0.4.0";
  return document.dump();
}

// Runs this thread's messages until `done` holds; false after `patience`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The tray and its balloons in this process, against wine's notification area.
TEST(WindowsTray, MenuCommandsActTheIconComesBackWithExplorerAndBalloonsReportFailure) {
  auto window = MessageWindow::create(::GetModuleHandleW(nullptr));
  ASSERT_TRUE(window.ok()) << window.error();
  MessageWindow& messages = *window.value();
  Win32MainLoop loop(messages);
  std::vector<TrayAction> chosen;
  std::vector<int> sizes;
  auto tray = Win32Tray::build(
      messages,
      [&](int size) {
        sizes.push_back(size);
        return app_icon(size);
      },
      [&](TrayAction action) { chosen.push_back(action); });
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_TRUE(tray_icon_shown(messages.hwnd()));
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForSystem())) << "the small-icon size";

  for (UINT command : {kTrayStatus, kTrayDoASet, kTrayPosture, kTraySettings, kTrayLockNow, kTrayQuit}) {
    ::SendMessageW(messages.hwnd(), WM_COMMAND, command, 0);
  }
  EXPECT_EQ(chosen, (std::vector<TrayAction>{TrayAction::DoASet, TrayAction::Posture, TrayAction::Settings,
                                              TrayAction::LockNow, TrayAction::Quit}))
      << "the status line does nothing";

  // Explorer started again without our icon: it comes back, drawn anew.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = messages.hwnd();
  gone.uID = kTrayIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(tray_icon_shown(messages.hwnd()));
  ::SendMessageW(messages.hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray_icon_shown(messages.hwnd()));
  EXPECT_EQ(sizes.size(), 2u);

  // A balloon of the icon arrives quietly; one for a window without an icon
  // reports why it could not be shown, on this thread's loop.
  std::vector<std::string> failures;
  BalloonNotifier notifier(loop, messages.hwnd());
  notifier.show("Kinetta \u00b7 A little posture reset", "Relax your shoulders, lift your head, and sit comfortably upright.",
                [&](const std::string& message) { failures.push_back(message); });
  auto stray = MessageWindow::create(::GetModuleHandleW(nullptr));
  ASSERT_TRUE(stray.ok());
  BalloonNotifier orphan(loop, stray.value()->hwnd());
  orphan.show("title", "body", [&](const std::string& message) { failures.push_back("orphan: " + message); });
  ASSERT_TRUE(pump_until([&] { return !failures.empty(); })) << "the failure never came back";
  pump_until([] { return false; }, 500ms);
  ASSERT_EQ(failures.size(), 1u) << failures[0];
  EXPECT_THAT(failures[0], HasSubstr("orphan: The notification area did not take the notification"));

  tray.value().reset();
  EXPECT_FALSE(tray_icon_shown(messages.hwnd())) << "the icon goes with the tray";
}

// At logon the notification area may refuse the icon for a while: the
// program keeps running, and the icon is added again on the retry timer
// (and on "TaskbarCreated") until it is there. The tooltip, set at every
// refresh pass, never waits for Explorer on the main thread.
TEST(WindowsTray, AnIconRefusedAtStartIsAddedLaterAndTheTooltipIsSetOffTheMainThread) {
  auto window = MessageWindow::create(::GetModuleHandleW(nullptr));
  ASSERT_TRUE(window.ok()) << window.error();
  MessageWindow& messages = *window.value();
  std::mutex mutex;
  int refusals_left = 2;
  int adds = 0;
  std::vector<DWORD> tooltip_threads;
  std::wstring last_tooltip;
  auto tray = Win32Tray::build(
      messages, [](int size) { return app_icon(size); }, [](TrayAction) {},
      [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
        std::lock_guard lock(mutex);
        if (message == NIM_ADD) {
          ++adds;
          if (refusals_left > 0) {
            --refusals_left;
            return FALSE;
          }
        }
        if (message == NIM_MODIFY && (data->uFlags & NIF_TIP) != 0) {
          tooltip_threads.push_back(::GetCurrentThreadId());
          last_tooltip = data->szTip;
        }
        return ::Shell_NotifyIconW(message, data);
      });
  ASSERT_TRUE(tray.ok()) << "a refused icon is no failure: " << tray.error();
  EXPECT_FALSE(tray_icon_shown(messages.hwnd()));
  // What the retry timer sends.
  ::SendMessageW(messages.hwnd(), WM_TIMER, kTrayRetryTimer, 0);
  EXPECT_FALSE(tray_icon_shown(messages.hwnd()));
  ::SendMessageW(messages.hwnd(), WM_TIMER, kTrayRetryTimer, 0);
  EXPECT_TRUE(tray_icon_shown(messages.hwnd()));
  ::SendMessageW(messages.hwnd(), WM_TIMER, kTrayRetryTimer, 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(adds, 3) << "once there, the icon is not added again";
  }

  tray.value()->show_texts(TrayTexts{"Locked \u00b7 3 reps today", "Posture enabled \u00b7 camera off",
                                     "Kinetta \u00b7 Locked \u00b7 3 reps today \u00b7 Posture enabled \u00b7 camera off"});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !tooltip_threads.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_NE(tooltip_threads[0], ::GetCurrentThreadId());
  EXPECT_EQ(to_utf8(last_tooltip), "Kinetta \u00b7 Locked \u00b7 3 reps today \u00b7 Posture enabled \u00b7 camera off");
}

// Moving the window tells the web view, whose pop-ups (a <select>'s list)
// are placed by the window's position.
TEST(WindowsMainWindow, MovingTheWindowIsPassedOnToTheWebView) {
  auto window = MainWindow::create(::GetModuleHandleW(nullptr), nullptr, nullptr, [] {});
  ASSERT_TRUE(window.ok()) << window.error();
  kinetta::testing::webview2::FakeRuntime runtime;
  WebViewHost host(window.value()->hwnd(), runtime.factory(), L"",
                   WebViewHost::Callbacks{.ready = [] {},
                                          .failed = [](const std::string&) {},
                                          .command = [](std::string_view, std::string_view, AppController::Reply) {},
                                          .log = [](const std::string&) {}});
  window.value()->attach(&host);
  host.create();
  ASSERT_TRUE(host.has_view());
  const int before = runtime.controller().parent_moves;
  ::SetWindowPos(window.value()->hwnd(), nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(window.value()->hwnd(), nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GE(runtime.controller().parent_moves - before, 2);
  window.value()->attach(nullptr);
}

class WindowsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = platform::config_directory();
    ASSERT_TRUE(config.ok()) << config.error();
    config_dir = config.value();
    hosts = platform::system_hosts_path();
    hosts_before = read_file(hosts);
    // Each test starts from nothing of an earlier run.
    std::filesystem::remove_all(config_dir);
  }
  void TearDown() override { write_file(hosts, hosts_before); }

  bool hosts_have_section() { return read_file(hosts).find(kHostsBeginMarker) != std::string::npos; }

  // kinetta-test.exe until the page has its first state; fails the test otherwise.
  void wait_until_running(Program& app) {
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(eventually([&] { return !app.events("gate-state").empty() || !app.running(); }))
        << "no gate-state reached the page\nstdout:\n" << app.out() << "\nstderr:\n" << app.err();
    ASSERT_TRUE(app.running()) << app.err();
  }

  void quit(Program& app) {
    HWND messages = app.window(kMessageWindowClass);
    ASSERT_NE(messages, nullptr);
    // What the tray menu's "Quit" sends.
    ::PostMessageW(messages, WM_COMMAND, kTrayQuit, 0);
    EXPECT_EQ(app.exit_status(), 0) << app.err();
  }

  std::filesystem::path config_dir;
  std::filesystem::path hosts;
  std::string hosts_before;
  const std::filesystem::path test_app = KINETTA_TEST_APP;
  const std::filesystem::path app = KINETTA_APP;
};

TEST_F(WindowsApp, WithoutTheRuntimeTheProgramNamesItAndFails) {
  Program program(app);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.exit_status(), 1);
  const std::string err = program.err();
  EXPECT_THAT(err, HasSubstr("Failed to setup app: "));
  EXPECT_THAT(err, HasSubstr("WebView2 Runtime"));
  EXPECT_THAT(err, HasSubstr("https://developer.microsoft.com/microsoft-edge/webview2/"));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "settings.json")) << "the set-up never ran";
}

TEST_F(WindowsApp, StartedFromExplorerWithoutTheRuntimeItShowsTheMessageInABox) {
  Program program(app, false);
  ASSERT_TRUE(program.started());
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = program.window(L"#32770")) != nullptr; }))
      << "no message box; exit status " << program.exit_status(0ms);
  // The box's text is its static control's, filled in as the box opens.
  std::string text;
  EXPECT_TRUE(eventually([&] {
    std::wstring wide(2048, L'\0');
    wide.resize(::GetDlgItemTextW(box, 0xFFFF, wide.data(), static_cast<int>(wide.size())));
    text = to_utf8(wide);
    return text.find("WebView2 Runtime") != std::string::npos;
  })) << text;
  EXPECT_FALSE(tray_icon_shown(program.window(kMessageWindowClass))) << "no tray icon is left";
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(program.exit_status(), 1);
}

// A launcher that leaves a closed or read-only handle as the standard error
// stream: the message still reaches the user, in a box.
TEST_F(WindowsApp, WhenTheErrorStreamTakesNothingTheMessageIsShownInABox) {
  Program program(app, true, L"", true);
  ASSERT_TRUE(program.started());
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = program.window(L"#32770")) != nullptr; }))
      << "no message box; exit status " << program.exit_status(0ms);
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(program.exit_status(), 1);
}

// "taskkill /IM kinetta.exe" without /F, and window tools, send WM_CLOSE to
// every top-level window, the hidden message window too: the program ends
// as at "Quit", the hosts section taken out.
TEST_F(WindowsApp, ACloseRequestToTheMessageWindowEndsTheProgramAsQuitDoes) {
  write_file(config_dir / "settings.json", R"({"blockedSites":[")" + std::string(kBlockedSite) + R"("]})");
  Program running(test_app);
  wait_until_running(running);
  ASSERT_TRUE(eventually([&] { return hosts_have_section(); }));
  HWND messages = running.window(kMessageWindowClass);
  ASSERT_NE(messages, nullptr);
  // The main window first, as taskkill does it: that one only hides.
  ::PostMessageW(running.window(kMainWindowClass), WM_CLOSE, 0, 0);
  ::PostMessageW(messages, WM_CLOSE, 0, 0);
  EXPECT_EQ(running.exit_status(), 0) << running.err();
  EXPECT_FALSE(hosts_have_section());
  EXPECT_EQ(read_file(hosts), hosts_before);
}

TEST_F(WindowsApp, WhileLockedItServesItsStateBlocksAndLetsGoOnQuit) {
  write_file(config_dir / "settings.json",
             R"({"blockedSites":[")" + std::string(kBlockedSite) + R"("],"blockedApps":[")" + kBlockedProgram + R"("]})");
  Program running(test_app);
  wait_until_running(running);
  EXPECT_THAT(running.out(), HasSubstr("served https://kinetta.example/index.html 200 text/html; charset=utf-8"));
  EXPECT_THAT(running.out(), HasSubstr(R"(page <- {"id":1,"ok":true,"value":{"postureStats")"));

  // The status endpoint answers with the state the page was sent.
  const Json state = running.events("gate-state").back();
  EXPECT_EQ(state["gate"]["locked"], true);
  httplib::Client client("127.0.0.1", 17843);
  auto answer = client.Get("/status");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, expected_document(state));

  EXPECT_TRUE(tray_icon_shown(running.window(kMessageWindowClass)));
  EXPECT_TRUE(eventually([&] { return hosts_have_section(); }));
  EXPECT_THAT(read_file(hosts), HasSubstr(kBlockedSite));

  // A program named like an entry is ended within a pass of the refresh loop.
  const std::filesystem::path blocked = std::filesystem::path(KINETTA_SLEEPER).parent_path() /
                                        (std::string(kBlockedProgram) + ".exe");
  // Removed first: mingw's copy_file refuses to overwrite.
  std::filesystem::remove(blocked);
  std::filesystem::copy_file(KINETTA_SLEEPER, blocked);
  Program victim(blocked);
  ASSERT_TRUE(victim.started());
  // A pass every 2 s; taskkill.exe takes a moment to start under wine.
  const long ended = victim.exit_status(10s);
  EXPECT_NE(ended, -1) << "still running after 10 s";
  EXPECT_NE(ended, 42) << "it ran out by itself";

  quit(running);
  EXPECT_FALSE(hosts_have_section());
  EXPECT_EQ(read_file(hosts), hosts_before);
}

TEST_F(WindowsApp, ASecondStartEndsAndBringsTheHiddenWindowForward) {
  Program running(test_app);
  wait_until_running(running);
  HWND window = running.window(kMainWindowClass);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsWindowVisible(window));
  // Looked up by its title, the program's window is the main one: its hidden
  // message window has no title.
  EXPECT_EQ(running.windows_titled(L"Kinetta"), std::vector<HWND>{window});

  // The title bar's close button hides the window and stops the camera.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !::IsWindowVisible(window); }));
  EXPECT_TRUE(eventually([&] { return !running.events("camera-stop").empty(); }));
  EXPECT_TRUE(running.running());

  Program second(test_app);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_status(), 0) << second.err();
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; }));
  EXPECT_FALSE(::IsIconic(window));
  ASSERT_TRUE(eventually([&] { return !running.events("navigate").empty(); }));
  EXPECT_EQ(running.events("navigate").back(), Json("pushups"));
  EXPECT_EQ(second.window(kMainWindowClass), nullptr) << "no second window";

  quit(running);
}

TEST_F(WindowsApp, StartedHiddenItRunsInTheTrayUntilASecondStartShowsTheWindow) {
  Program running(test_app, true, L"--hidden");
  wait_until_running(running);
  EXPECT_TRUE(tray_icon_shown(running.window(kMessageWindowClass)));
  EXPECT_TRUE(eventually([&] { return hosts_have_section(); }));
  HWND window = running.window(kMainWindowClass);
  ASSERT_NE(window, nullptr) << "the window exists, hidden";
  EXPECT_FALSE(::IsWindowVisible(window));

  Program second(test_app);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_status(), 0) << second.err();
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; }));
  ASSERT_TRUE(eventually([&] { return !running.events("navigate").empty(); }));
  EXPECT_EQ(running.events("navigate").back(), Json("pushups"));

  quit(running);
}

}  // namespace
}  // namespace kinetta::desktop::win32
