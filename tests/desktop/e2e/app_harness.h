// Running the real program for end-to-end tests: its own configuration,
// data, cache and runtime folders; a hosts file of the test's own bind-mounted
// over /etc/hosts in a private mount namespace (so the machine's hosts file is
// never touched); stderr kept for the test to read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "support/temp_dir.h"

namespace kinetta::e2e {

using namespace std::chrono_literals;

// Generous bounds for things that happen within seconds on a slow machine.
inline constexpr std::chrono::seconds kPatience{60};

// Polls `condition` until it holds or `bound` passes; true if it held.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = kPatience);

// The folders one test's program uses, under a fresh temporary folder.
struct AppFolders {
  AppFolders();
  testing::TempDir root;
  Path config;   // XDG_CONFIG_HOME
  Path data;     // XDG_DATA_HOME
  Path cache;    // XDG_CACHE_HOME
  Path runtime;  // XDG_RUNTIME_DIR
  Path hosts;    // seen by the program as /etc/hosts
  Path app_config() const { return config / "velmar.tovari.kinetta"; }
};

inline constexpr const char* kOriginalHosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";

struct AppOptions {
  bool sessionBus = true;   // false: the bus address points nowhere
  std::string busAddress;   // not empty: this session bus instead of the test's own
  // The automation build (build/kinetta-automation) instead of the program.
  bool automation = false;
  // Not empty: this program instead (the packaged one, or a benchmark's
  // build of another commit).
  std::string program;
  // The program's command-line arguments.
  std::vector<std::string> arguments;
  int inspectorPort = 0;      // non-zero: WEBKIT_INSPECTOR_SERVER on this port, for a WebDriver
  int inspectorHttpPort = 0;  // non-zero: WEBKIT_INSPECTOR_HTTP_SERVER on this port
  bool testCamera = false;  // the web view finds one camera playing a test pattern
  // Not empty (implies testCamera): the camera plays these numbered JPEG
  // frames instead, e.g. ".../frame-%03d.jpg" (make-camera-clips.sh).
  std::string cameraFrames;
  // Not empty: a library preloaded into the program (LD_PRELOAD).
  std::string preload;
};

// The library that makes the tray indicator library's first session bus
// arrive late (late_indicator_bus.cpp).
Path late_indicator_bus_library();

// The folder of one clip made by make-camera-clips.sh ("seated-upright",
// "seated-tilted", "standing"); the suite's script names the clips' folder
// in KINETTA_TEST_CAMERA_CLIPS.
Path camera_clip(const std::string& name);

// A session bus of the test's own on which nothing runs and nothing can be
// started: no tray watcher, no notification daemon.
class EmptySessionBus {
 public:
  explicit EmptySessionBus(const Path& folder);
  ~EmptySessionBus();
  EmptySessionBus(const EmptySessionBus&) = delete;
  EmptySessionBus& operator=(const EmptySessionBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class AppProcess {
 public:
  AppProcess(const AppFolders& folders, AppOptions options, std::string log_name = "app");
  // Ends the program if it still runs (asking first, then forcing it).
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once the program has ended within `bound`.
  std::optional<int> wait_for_exit(std::chrono::seconds bound = kPatience);
  std::string stderr_text() const;
  // Runs a command inside the program's mount namespace (as root).
  int in_namespace(const std::string& command) const;
  // The id of the program's web process (WebKit's page process), or -1.
  pid_t web_process() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  Path stderr_path_;
};

// The program's status document over HTTP, or empty when nobody answers.
std::string get_status_document();

// A plain connection to the program's status endpoint, or -1.
int connect_to_endpoint();
// Sends `request` on a new connection and returns the bytes that come back
// until the program closes it, or what came within `bound`.
std::string exchange_within(const std::string& request, std::chrono::milliseconds bound);

std::string read_file_text(const Path& path);

}  // namespace kinetta::e2e
