// Helpers for the blocker tests that act on the real system. Anything that
// mounts or ends processes runs in a forked child inside private namespaces:
// a bind mount never reaches the machine's own files, and a PID namespace
// with its own /proc shows only the processes the test started, so no other
// program on the machine can be ended by a test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kinetta::testing {

inline std::string errno_text(const std::string& what, int code = errno) {
  return what + ": " + std::strerror(code);
}

struct ChildOutcome {
  bool exited_normally = false;
  std::string output;  // what the child's body returned
};

// Runs `body` in a forked child and returns the text it produced. The child
// never returns into the test framework; it leaves with _exit.
inline ChildOutcome run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, errno_text("pipe")};
  const pid_t child = ::fork();
  if (child < 0) return {false, errno_text("fork")};
  if (child == 0) {
    ::close(fds[0]);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t wrote = ::write(fds[1], out.data() + done, out.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child has ended and its text sits in the pipe; processes it left
  // behind may still hold the pipe open, so read only what is there.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

// Marks a child's answer that the namespaces are out of reach (no privilege).
inline constexpr const char* kNoNamespaces = "namespaces unavailable: ";

// In a forked child: a private copy of the mount table. Returns "" or why not.
inline std::string enter_private_mounts(int extra_flags = 0) {
  if (::unshare(CLONE_NEWNS | extra_flags) != 0) {
    const int code = errno;
    if (code == EPERM) return kNoNamespaces + errno_text("unshare", code);
    return errno_text("unshare", code);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("make / private");
  return "";
}

// Binds `source` over `target` (both files), read-only when asked.
inline std::string bind_file(const std::filesystem::path& source, const std::filesystem::path& target,
                             bool read_only = false) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return errno_text("bind " + target.string());
  }
  if (!read_only) return "";
  if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return errno_text("read-only " + target.string());
  }
  return "";
}

// Whether the namespaces these tests need can be made here; the reason when
// they cannot for want of privilege.
inline std::optional<std::string> namespaces_unavailable() {
  const ChildOutcome probe = run_in_child([] { return enter_private_mounts(CLONE_NEWPID); });
  if (probe.output.rfind(kNoNamespaces, 0) == 0) return probe.output;
  return std::nullopt;
}

// Runs `body` inside a fresh PID namespace with its own /proc. The process
// tree inside is: the namespace's first process > `ancestor` > the body's
// process; `in_ancestor` runs in the middle process before the body's
// process starts (to start siblings, say). The first process exists because
// the kernel never lets a namespace kill its own first process, which would
// make a test of ancestor protection pass for the wrong reason.
inline ChildOutcome run_in_process_namespace(const std::function<void()>& in_ancestor,
                                             const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    if (std::string failed = enter_private_mounts(CLONE_NEWPID); !failed.empty()) return failed;
    const ChildOutcome first = run_in_child([&]() -> std::string {
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return errno_text("mount /proc");
      }
      const ChildOutcome middle = run_in_child([&]() -> std::string {
        in_ancestor();
        const ChildOutcome last = run_in_child(body);
        return last.exited_normally ? last.output : "body process crashed: " + last.output;
      });
      return middle.exited_normally ? middle.output : "ancestor process crashed: " + middle.output;
    });
    // Leaving the namespace's first process ends every process left inside.
    return first.exited_normally ? first.output : "first process crashed: " + first.output;
  });
}

// Starts `program` with `argv` (argv[0] included) and returns once the new
// process runs the program (exec has happened), or -1 with errno set.
inline pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(fds[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    const int code = errno;
    (void)!::write(fds[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(fds[1]);
  int code = 0;
  ssize_t got;
  while ((got = ::read(fds[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (got > 0) {  // exec failed
    ::waitpid(child, nullptr, 0);
    errno = code;
    return -1;
  }
  return child;
}

// A copy of /bin/sleep under another name, so that a process of that name
// can be started.
inline bool make_program(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  return ::chmod(path.c_str(), 0755) == 0;
}

// Waits until child `pid` has ended (without collecting it) and tells
// whether SIGKILL ended it. Gives up after `limit` so that a broken blocker
// fails the test instead of hanging it.
inline bool ended_by_sigkill(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return false;
    if (info.si_pid == pid) return info.si_code == CLD_KILLED && info.si_status == SIGKILL;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether child `pid` is still running (not ended, not collected).
inline bool still_running(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return false;
  return info.si_pid == 0;
}

// The parent id in /proc/PID/stat, or -1 when it cannot be read.
inline pid_t parent_of(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return -1;
  const std::string text(buffer, static_cast<std::size_t>(got));
  // "PID (NAME) STATE PPID ..."
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return -1;
  return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

// Drops every privilege: the nobody user and group, no extra groups.
inline std::string become_nobody() {
  if (::setgroups(0, nullptr) != 0) return errno_text("setgroups");
  if (::setresgid(65534, 65534, 65534) != 0) return errno_text("setresgid");
  if (::setresuid(65534, 65534, 65534) != 0) return errno_text("setresuid");
  return "";
}

// Ends and collects child processes a test started, whatever happened.
class ChildGuard {
 public:
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t add(pid_t pid) {
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace kinetta::testing
