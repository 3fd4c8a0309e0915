/*
 * Holds an exclusive flock in a private folder and lets later starts reach the holder over a Unix
 * socket. claim_instance takes the lock and wraps it in an InstanceLock; listen() then binds the
 * socket and runs serve() on its own thread, while a start that gets a null lock can call
 * notify_running_instance. One line goes each way: the starter sends kStartedAgain, and the holder
 * answers kAcknowledged only if its callback returns true. Claiming must come first, because
 * listen() deletes whatever socket file it finds.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kinetta::platform {
namespace {

constexpr std::string_view kStartedAgain = "started-again\n";
constexpr std::string_view kAcknowledged = "ok\n";
constexpr int kMessageTimeoutMs = 2000;

// The default argument reads errno at the call, so callers that close a descriptor first save the
// code and pass it in.
Error os_failure(const std::string& what, int code = errno) { return fail(what + ": " + os_error_text(code)); }

Result<sockaddr_un> socket_address(const Path& folder) {
  const std::string path = (folder / kInstanceSocketFile).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the terminating null: with Linux's 108-byte sun_path, a path of 107
  // bytes fits and one of 108 is refused.
  if (path.size() >= sizeof(address.sun_path)) return fail("Instance socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send could end the process
    // with SIGPIPE.
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads until `expected` has arrived in full, or the peer stops, or time runs out.
bool read_expected(int fd, std::string_view expected, int timeout_ms) {
  std::string got;
  char buffer[64];
  while (got.size() < expected.size()) {
    if (!wait_for(fd, POLLIN, timeout_ms)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got.starts_with(expected);
}

Status make_private_folder(const Path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("Could not create " + folder.string() + ": " + os_error_text(error.value()));
  // Only the user's own later starts may talk to the running instance.
  if (::chmod(folder.c_str(), 0700) != 0) return os_failure("Could not protect " + folder.string());
  return Status::success();
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> claim_instance(const Path& folder) {
  if (Status made = make_private_folder(folder); !made) return std::move(made).take_error();
  const Path lock_path = folder / kInstanceLockFile;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure("Could not open " + lock_path.string());
  // The lock belongs to the open file behind fd, so O_CLOEXEC above keeps launched programs from
  // inheriting it and holding the lock on.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return os_failure("Could not lock " + lock_path.string(), code);
  }
  // The holder's process id, for whoever looks at the file.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied only once the lock is held, so a losing start leaves the holder's id alone.
  if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, folder));
}

InstanceLock::~InstanceLock() {
  stop_listening();
  // Closing releases the lock. The file stays: deleting it could let two processes lock different
  // files of the same name.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceLock::stop_listening() {
  if (listen_fd_ < 0) return;
  // Wakes the accept() of the listener thread.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joining before the close keeps serve() from using a descriptor number that was reused. The
  // callback must not get here, since the thread would join itself.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink((folder_ / kInstanceSocketFile).c_str());
}

Status InstanceLock::listen(std::function<bool()> on_started_again) {
  auto address = socket_address(folder_);
  if (!address) return std::move(address).take_error();
  // Whatever socket file is there belongs to an instance that is gone: the
  // lock is ours.
  ::unlink(address->sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_failure("Could not create the instance socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0 ||
      ::listen(fd, 8) != 0) {
    const int code = errno;
    ::close(fd);
    return os_failure("Could not listen on " + std::string(address->sun_path), code);
  }
  // Set before the thread starts, because serve() reads both members without a mutex.
  listen_fd_ = fd;
  on_started_again_ = std::move(on_started_again);
  thread_ = std::thread([this] { serve(); });
  return Status::success();
}

void InstanceLock::serve() {
  for (;;) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    // A refused or incomplete message closes the connection unanswered, which the sender's
    // read_expected reports as failure.
    if (read_expected(client, kStartedAgain, kMessageTimeoutMs) && on_started_again_()) {
      (void)write_all(client, kAcknowledged);
    }
    ::close(client);
  }
}

Status notify_running_instance(const Path& folder, std::chrono::milliseconds patience) {
  auto address = socket_address(folder);
  if (!address) return std::move(address).take_error();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int last_error = 0;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_failure("Could not create a socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) == 0) {
      // A connect just past the deadline can leave -5 here; poll waits forever on a negative
      // timeout, so at least 1 is passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const bool acknowledged =
          write_all(fd, kStartedAgain) && read_expected(fd, kAcknowledged, std::max<int>(1, left.count()));
      ::close(fd);
      if (acknowledged) return Status::success();
      return fail("The running instance did not answer");
    }
    last_error = errno;
    ::close(fd);
    // Not listening yet: the running instance is still starting.
    if (std::chrono::steady_clock::now() >= deadline) {
      return os_failure("Could not reach the running instance", last_error);
    }
    // With 120 ms of patience, tries come at about 0, 50, 100 and 150 ms, and the last gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kinetta::platform
