/*
 * Wraps the system's socket calls so that callers see the same results on Windows and POSIX. Small
 * helpers sort error codes into "try again later", "interrupted" and "connection gone", and the
 * accept, receive, send and poll loops act on those answers. Sockets from open_listener and
 * accept_one are non-blocking, so waiting happens in poll_sockets, which send_all also uses when a
 * peer is slow. Callers own the sockets they get and release them with close_socket, while a
 * WakeSignal closes its own.
 */
#include "socket_io.h"

#ifdef _WIN32
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

namespace kinetta::net {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
bool interrupted(int code) { return code == WSAEINTR; }
// A client that gave up before its connection was taken.
bool connection_gone(int code) { return code == WSAECONNRESET; }
const std::error_category& error_category() { return std::system_category(); }
#else
// POSIX lets these two codes be equal or different, so both are tested.
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool interrupted(int code) { return code == EINTR; }
// A client that gave up before its connection was taken, or a network error
// that Linux hands on through accept (its manual says to go on as for EAGAIN).
bool connection_gone(int code) {
  switch (code) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}
const std::error_category& error_category() { return std::generic_category(); }
#endif

// On POSIX the current flags are read first and O_NONBLOCK is added, so the other status flags
// stay as they were.
void set_non_blocking(Socket sock) {
#ifdef _WIN32
  u_long yes = 1;
  ::ioctlsocket(sock, FIONBIO, &yes);
#else
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
#endif
}

// A child process (the web view's helpers, taskkill.exe) must not inherit a
// socket: an inherited listener would keep the port after this program ends.
Socket new_socket(int family, int type, int protocol) {
#ifdef _WIN32
  // WSASocketW makes an overlapped socket only when asked, whereas plain socket() does so by
  // itself; the flag keeps both paths alike.
  Socket sock = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
  // Systems before Windows 7 SP1 know no WSA_FLAG_NO_HANDLE_INHERIT.
  if (sock == INVALID_SOCKET) sock = ::socket(family, type, protocol);
  return sock;
#else
  // Setting the flag at creation leaves no gap in which another thread could start a child that
  // inherits the socket.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
#endif
}

// The address is this program's alone. On Windows exclusive use keeps out
// listeners that ask for sharing; elsewhere plain address reuse lets a
// restarted program bind while old connections linger in TIME_WAIT, and
// port sharing (SO_REUSEPORT) stays off so that "port in use" is an error.
void claim_address(Socket sock) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// The cast drops part milliseconds, so one is added to avoid waking before the deadline: 250.7 ms
// left becomes 250, then 251. A passed deadline, or less than 1 ms left, gives 0, never a negative
// number, which poll would take as no limit.
int wait_ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

// Read this straight after the failing call, since a later system call may overwrite the code.
int last_error() {
#ifdef _WIN32
  return ::WSAGetLastError();
#else
  return errno;
#endif
}

std::string error_text(int code) {
  return error_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Tries the resolved addresses in turn and keeps the first that can be both bound and listened on.
// If none can, the error of the last failed attempt is reported.
Result<Socket> open_listener(std::string_view host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST rules out a name lookup, so a host name such as "localhost" fails here instead
  // of waiting on DNS.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string node(host);
  const std::string service = std::to_string(port);
  // getaddrinfo reports through its own set of codes, which error_text does not cover, hence the
  // plain message.
  if (::getaddrinfo(node.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail("could not listen on " + node + ":" + service);
  }
  int error = 0;
  Socket listener = kNoSocket;
  for (addrinfo* at = found; at != nullptr && listener == kNoSocket; at = at->ai_next) {
    Socket sock = new_socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (sock == kNoSocket) {
      error = last_error();
      continue;
    }
    claim_address(sock);
    if (::bind(sock, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0 || ::listen(sock, SOMAXCONN) != 0) {
      // Saved before close_socket, which could replace the code.
      error = last_error();
      close_socket(sock);
      continue;
    }
    listener = sock;
  }
  ::freeaddrinfo(found);
  if (listener == kNoSocket) {
    if (error == 0) return fail("could not listen on " + node + ":" + service);
    return fail(error_text(error));
  }
  set_non_blocking(listener);
  return listener;
}

// This is how the real port is learned after binding to port 0. The port is stored in network byte
// order, so ntohs turns it round.
int local_port(Socket sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

Accepted accept_one(Socket listener) {
  for (;;) {
#ifdef _WIN32
    const Socket sock = ::accept(listener, nullptr, nullptr);
    // accept takes no flags on Windows, so inheritance is switched off afterwards.
    if (sock != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
#else
    const Socket sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    if (sock != kNoSocket) {
      set_non_blocking(sock);
      return {sock, 0};
    }
    const int code = last_error();
    // A lost connection says nothing about the listener, so the next waiting one is tried at once.
    if (interrupted(code) || connection_gone(code)) continue;
    if (would_block(code)) return {};
    return {kNoSocket, code};
  }
}

// The size must be above 0: recv returns 0 for an empty buffer, which would be taken for the
// peer's end of input.
Received receive_some(Socket sock, char* buffer, std::size_t size) {
  for (;;) {
#ifdef _WIN32
    const int got = ::recv(sock, buffer, static_cast<int>(size), 0);
#else
    const ssize_t got = ::recv(sock, buffer, size, 0);
#endif
    if (got > 0) return {Received::Kind::Data, static_cast<std::size_t>(got)};
    if (got == 0) return {Received::Kind::End, 0};
    const int code = last_error();
    if (interrupted(code)) continue;
    if (would_block(code)) return {Received::Kind::WouldBlock, 0};
    return {Received::Kind::Failed, 0};
  }
}

bool send_all(Socket sock, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const int sent = ::send(sock, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
    // Without MSG_NOSIGNAL, sending to a peer that has closed raises SIGPIPE, which ends the
    // process by default.
    const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
    if (sent > 0) {
      // A send may take only part: if 3000 of 5000 bytes go out, the loop carries on with the
      // remaining 2000.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int code = last_error();
    if (sent < 0 && interrupted(code)) continue;
    if (sent == 0 || !would_block(code)) return false;
    std::vector<PollEntry> entry{PollEntry{}};
    entry[0].fd = sock;
    entry[0].events = POLLOUT;
    // Zero means the deadline passed. A broken connection also counts as ready, and the next send
    // then reports its error.
    if (poll_sockets(entry, wait_ms_until(deadline)) <= 0) return false;
  }
  return true;
}

void shutdown_sending(Socket sock) {
#ifdef _WIN32
  ::shutdown(sock, SD_SEND);
#else
  ::shutdown(sock, SHUT_WR);
#endif
}

void close_socket(Socket sock) {
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

int poll_sockets(std::vector<PollEntry>& entries, int timeout_ms) {
  for (;;) {
#ifdef _WIN32
    const int ready = ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeout_ms);
#else
    const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
#endif
    if (ready >= 0 || !interrupted(last_error())) return ready;
  }
}

// Binding to port 0 on the loopback address lets the system pick a free port, getsockname finds
// out which, and connecting to it makes the socket its own peer. If a step fails, sock_ stays
// kNoSocket and valid() is false.
WakeSignal::WakeSignal() {
  Socket sock = new_socket(AF_INET, SOCK_DGRAM, 0);
  if (sock == kNoSocket) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                     ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!bound) {
    close_socket(sock);
    return;
  }
  // Both methods below rely on this: raise must not stall on a full queue, and clear ends when a
  // receive would block.
  set_non_blocking(sock);
  sock_ = sock;
}

WakeSignal::~WakeSignal() {
  if (valid()) close_socket(sock_);
}

// The byte's value is never looked at; its arrival alone makes the socket readable.
void WakeSignal::raise() {
  const char signal = 1;
  // A full queue already holds a wake-up; nothing is lost by dropping this one.
  (void)::send(sock_, &signal, 1, 0);
}

void WakeSignal::clear() {
  char sink[64];
  // Each receive takes one datagram, so three raises need three rounds, and a fourth finds the
  // queue empty and ends the loop.
  while (::recv(sock_, sink, sizeof(sink), 0) > 0) {
  }
}

}  // namespace kinetta::net
