/*
 * Starts the program under test in a mount namespace of its own and gives the tests ways to watch
 * and talk to it. The folder set is created first, since the launch takes its environment, hosts
 * file and log path from there. A started process is then followed by its id: polling reaps it and
 * keeps its exit status, and destruction ends it if it still runs. The remaining functions run a
 * private bus daemon, exchange data with the loopback endpoint on port 17843 and read files, with
 * one polling loop behind the waits for exit and for the bus address.
 */
#include "app_harness.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kinetta::e2e {
namespace {

// Binds the test's hosts file over /etc/hosts and starts the program in its
// place (exec keeps the process id). Outside the namespace nothing changes.
constexpr const char* kMountAndRun = "mount --bind \"$0\" /etc/hosts && exec \"$@\"";

// Drops inherited entries whose name is overridden before adding the new ones, so no overridden
// name appears twice with the old value first. An entry without '=' counts as a name in full.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!overrides.contains(name)) out.push_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own storage, so the vector must outlive the result and stay
// unchanged until the spawn call is done. The closing null marks the end for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a bound of zero. A
// slow condition can overrun the bound, because time is checked only between calls.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

AppFolders::AppFolders()
    : config(root / "config"), data(root / "data"), cache(root / "cache"), runtime(root / "runtime"),
      hosts(root / "hosts") {
  for (const Path& folder : {config, data, cache, runtime}) std::filesystem::create_directories(folder);
  ::chmod(runtime.c_str(), 0700);
  // The hosts file must exist before a start, as it is the source of the bind mount.
  testing::write_text(hosts, kOriginalHosts);
}

AppProcess::AppProcess(const AppFolders& folders, AppOptions options, std::string log_name)
    : stderr_path_(folders.root / (log_name + ".stderr")) {
  std::map<std::string, std::string> overrides = {
      {"XDG_CONFIG_HOME", folders.config.string()},
      {"XDG_DATA_HOME", folders.data.string()},
      {"XDG_CACHE_HOME", folders.cache.string()},
      {"XDG_RUNTIME_DIR", folders.runtime.string()},
      // No accessibility bus: faster starts, and nothing else on the bus.
      {"NO_AT_BRIDGE", "1"},
  };
  if (!options.sessionBus) overrides["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folders.root / "no-bus").string();
  // Comes after the sessionBus case, so an explicit address wins over the missing bus.
  if (!options.busAddress.empty()) overrides["DBUS_SESSION_BUS_ADDRESS"] = options.busAddress;
  if (options.testCamera || !options.cameraFrames.empty()) overrides["GST_PLUGIN_PATH"] = KINETTA_TEST_CAMERA_DIR;
  if (!options.cameraFrames.empty()) overrides["KINETTA_TEST_CAMERA_FRAMES"] = options.cameraFrames;
  if (!options.preload.empty()) overrides["LD_PRELOAD"] = options.preload;
  if (options.inspectorPort != 0) {
    overrides["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(options.inspectorPort);
  }
  if (options.inspectorHttpPort != 0) {
    overrides["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(options.inspectorHttpPort);
  }
  std::vector<std::string> environment = environment_with(overrides);

  // Private propagation keeps the bind mount from spreading back to the mounts outside.
  std::vector<std::string> arguments = {"unshare", "--mount", "--propagation", "private"};
  // Without root a user namespace makes the bind mount possible.
  if (::geteuid() != 0) arguments.push_back("--map-root-user");
  for (const char* part : {"sh", "-c", kMountAndRun}) arguments.push_back(part);
  // The first argument after the script becomes $0, here the hosts file to mount; the program and
  // its arguments follow as "$@".
  arguments.push_back(folders.hosts.string());
  if (!options.program.empty()) {
    arguments.push_back(options.program);
  } else {
    arguments.push_back(options.automation ? KINETTA_AUTOMATION_APP_PATH : KINETTA_APP_PATH);
  }
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The log is truncated at each start, so two processes sharing the same folders need different
  // log names.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  // On failure the id is set to -1, which the other methods take as "never started".
  if (posix_spawnp(&pid_, "unshare", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

AppProcess::~AppProcess() {
  // Signalling -1 would reach every process the user may signal, and a reaped id may already
  // belong to another process, so both cases stop here.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (wait_for_exit(20s)) return;
  ::kill(pid_, SIGKILL);
  (void)wait_for_exit(20s);
}

bool AppProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs. The id comes back once, when the child
  // is reaped, so the status has to be stored now.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // A normal exit keeps its code; death by a signal gives 128 plus its number, so SIGTERM (15)
  // reads as 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> AppProcess::wait_for_exit(std::chrono::seconds bound) {
  (void)eventually([this] { return !running(); }, bound);
  // Empty when the bound ran out or the process never started.
  return status_;
}

std::string AppProcess::stderr_text() const { return read_file_text(stderr_path_); }

int AppProcess::in_namespace(const std::string& command) const {
  // The command is placed inside single quotes, so it must not contain one itself. The result is
  // the raw wait status of system(): an exit code of 1 arrives as 256.
  const std::string line = "nsenter --target " + std::to_string(pid_) + " --mount sh -c '" + command + "'";
  return std::system(line.c_str());
}

pid_t AppProcess::web_process() const {
  // WebKit starts its page process as a child of the program; /proc cuts
  // its name to 15 characters.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends during the scan leaves an empty text, which the parenthesis check below
    // skips.
    const std::string stat = read_file_text(entry.path() / "stat");
    const auto open = stat.find('(');
    // The name may itself contain parentheses, so its end is the last one. From "812
    // (WebKitWebProces) S 640" the state is S and the parent 640.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (stat.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    // After the name: the state, then the parent's id.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    if (rest >> state >> parent && parent == pid_) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

Path late_indicator_bus_library() { return KINETTA_LATE_INDICATOR_BUS; }

Path camera_clip(const std::string& name) {
  const char* clips = std::getenv("KINETTA_TEST_CAMERA_CLIPS");
  // Without the variable the result is the bare name, relative to the working directory.
  return Path(clips != nullptr ? clips : "") / name;
}

EmptySessionBus::EmptySessionBus(const Path& folder) {
  // No service folders: a name nobody owns cannot be started on demand.
  const Path config = folder / "empty-bus.conf";
  testing::write_text(config,
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>session</type>\n"
                      "  <listen>unix:path=" + (folder / "empty-bus").string() + "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
  const Path address_file = folder / "empty-bus.address";
  std::vector<std::string> arguments = {"dbus-daemon", "--nofork", "--config-file=" + config.string(),
                                        "--print-address=1"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, address_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = pointers(arguments);
  if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn there is no address to wait for.
  if (pid_ <= 0) return;
  // The daemon prints its address once it listens.
  (void)eventually([&] { return read_file_text(address_file).find('\n') != std::string::npos; }, 20s);
  const std::string printed = read_file_text(address_file);
  // If no newline came in time, this takes whatever was printed, possibly nothing.
  address_ = printed.substr(0, printed.find('\n'));
}

EmptySessionBus::~EmptySessionBus() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Empty when there is no answer or its status is not 200.
std::string get_status_document() {
  httplib::Client client("127.0.0.1", 17843);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(10, 0);
  auto answer = client.Get("/status");
  if (!answer || answer->status != 200) return {};
  return answer->body;
}

// The caller owns the returned descriptor and must close it; -1 means no connection.
int connect_to_endpoint() {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(17843);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return sock;
  if (sock >= 0) ::close(sock);
  return -1;
}

// Returns what arrived until the peer closed, an error occurred or the bound ran out, so the
// answer may be partial. The bound starts after connecting and covers all reads together: with 500
// ms and a first piece after 200, the next wait is at most 300.
std::string exchange_within(const std::string& request, std::chrono::milliseconds bound) {
  const int sock = connect_to_endpoint();
  if (sock < 0) return "";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string answer;
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
  // process. Reading starts only if one call took the whole request.
  if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{sock, POLLIN, 0};
      // The remaining time is checked before poll, because a negative timeout would make it wait
      // without limit.
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(sock);
  return answer;
}

// A file that cannot be opened reads as "", which the polling callers rely on. Reading to the end,
// not by file size, also suits /proc, where sizes are reported as 0.
std::string read_file_text(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kinetta::e2e
