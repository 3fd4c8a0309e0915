// The few socket calls the status endpoint makes, the same on POSIX systems
// and on Windows: a listening socket, non-blocking connections, readiness
// waits and a wake-up signal. Failures carry the system's text: its message
// followed by " (os error N)".
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kinetta::net {

#ifdef _WIN32
using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
// WSAPoll refuses the priority-band flags that POLLIN includes elsewhere.
inline constexpr short kReadable = POLLRDNORM;
#else
using Socket = int;
using PollEntry = pollfd;
inline constexpr Socket kNoSocket = -1;
inline constexpr short kReadable = POLLIN;
#endif

// The socket layer's last error code on this thread.
int last_error();
// The system's text for a socket error code, with " (os error N)".
std::string error_text(int code);

// A socket bound to `host` (a numeric address) and `port` (0: any free port)
// and listening, non-blocking and not inherited by child processes. The
// address is the endpoint's alone: another listener on it, even one that
// allows sharing, makes this fail with "address in use".
Result<Socket> open_listener(std::string_view host, int port);
// The port a bound socket listens on, or 0.
int local_port(Socket sock);

struct Accepted {
  Socket sock = kNoSocket;  // kNoSocket: nothing to accept now, or `error`
  int error = 0;            // 0 when there was simply nothing waiting
};
// Takes one waiting connection, made non-blocking and not inheritable.
Accepted accept_one(Socket listener);

// What one non-blocking receive gave.
struct Received {
  enum class Kind { Data, WouldBlock, End, Failed };
  Kind kind = Kind::Failed;
  std::size_t size = 0;
};
Received receive_some(Socket sock, char* buffer, std::size_t size);

// Sends all of `bytes` on a non-blocking socket, waiting for room until
// `deadline`. False when the peer went away or the deadline passed.
bool send_all(Socket sock, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

void shutdown_sending(Socket sock);
void close_socket(Socket sock);

// Waits until one of `entries` is ready or `timeout_ms` passes (-1: no
// limit); the ready flags land in each entry's `revents`.
int poll_sockets(std::vector<PollEntry>& entries, int timeout_ms);

// Wakes a thread that waits in poll_sockets: a datagram socket on the
// loopback interface connected to itself, which works the same on every
// system (Windows cannot poll a pipe).
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool valid() const { return sock_ != kNoSocket; }
  // The socket to poll for readability.
  Socket socket() const { return sock_; }
  void raise();
  // Takes every pending signal, so that the socket is quiet again.
  void clear();

 private:
  Socket sock_ = kNoSocket;
};

}  // namespace kinetta::net
