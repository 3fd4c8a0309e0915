// Running the privileged hosts helper: pkexec asks polkit for the right (the
// desktop's agent may show the system's password prompt) and then runs the
// helper as root with our standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/descriptor.h"
#include "platform/linux/hosts_file.h"
#include "platform/system_blockers.h"

extern char** environ;

namespace kinetta::platform {
namespace {

// Both at fixed paths: nothing taken from PATH or the environment decides
// what runs with root's rights. The polkit action names the helper's path.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kInstalledHelper = KINETTA_HOSTS_HELPER_PATH;

// An answer is one short line; anything longer is not the helper's.
constexpr std::size_t kMaxAnswerBytes = 65536;

// Writes all of `bytes`; a reader that went away must not end the app, so
// SIGPIPE is held back for this thread and taken off again if it came.
bool write_all(int fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool complete = true;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      complete = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (!complete) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return complete;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxAnswerBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

class CommandHostsHelper final : public HostsHelper {
 public:
  explicit CommandHostsHelper(std::vector<std::string> command) : command_(std::move(command)) {}

  std::optional<std::string> run(std::string_view request) override {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor request_read(to_child[0]);
    Descriptor request_write(to_child[1]);
    if (::pipe2(from_child, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor answer_read(from_child[0]);
    Descriptor answer_write(from_child[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, request_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answer_write.get(), STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& part : command_) argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    request_read.close();
    answer_write.close();

    (void)write_all(request_write.get(), request);
    request_write.close();
    std::string answer = read_all(answer_read.get());
    // A child that says more than an answer is not waited on to say it.
    answer_read.close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // pkexec ends with 126 or 127 and no answer when the right was not given.
    if (answer.empty() || !WIFEXITED(status)) return std::nullopt;
    return answer;
  }

 private:
  std::vector<std::string> command_;
};

}  // namespace

std::unique_ptr<HostsHelper> make_command_hosts_helper(std::vector<std::string> command) {
  return std::make_unique<CommandHostsHelper>(std::move(command));
}

std::unique_ptr<HostsHelper> make_hosts_helper() {
  // Only an installed Kinetta has the helper and its polkit action.
  if (::access(kPkexec, X_OK) != 0 || ::access(kInstalledHelper, X_OK) != 0) return nullptr;
  return make_command_hosts_helper({kPkexec, kInstalledHelper});
}

}  // namespace kinetta::platform
