#include "status_endpoint.h"

#include <httplib.h>

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "json.h"
#include "service.h"
#include "snapshot.h"

namespace kinetta {
namespace {

constexpr std::string_view kGetOnlyBody = R"({"error":"GET only"})";
constexpr std::string_view kNotFoundBody = R"({"error":"not found"})";
constexpr std::string_view kContentType = "application/json";

// How long a connection may take to send its request line and headers.
constexpr int kReadTimeoutMs = 5000;
// How long unread request bytes are drained before a connection is closed.
constexpr int kLingerMs = 100;

// The socket layer's reason for its last failure, and its text: errno on
// POSIX systems; on Windows the code of WSAGetLastError(), whose texts are
// the system's own messages.
#ifdef _WIN32
int last_socket_error() { return ::WSAGetLastError(); }
void clear_socket_error() { ::WSASetLastError(0); }
const std::error_category& socket_error_category() { return std::system_category(); }
#else
int last_socket_error() { return errno; }
void clear_socket_error() { errno = 0; }
const std::error_category& socket_error_category() { return std::generic_category(); }
#endif

std::string os_error_text(int code) {
  return socket_error_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// --- the few socket calls the endpoint makes itself ------------------------

#ifdef _WIN32
bool wait_readable(socket_t sock, int timeout_ms) {
  WSAPOLLFD entry{sock, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, timeout_ms) > 0;
}
long receive(socket_t sock, char* buffer, std::size_t size) {
  return ::recv(sock, buffer, static_cast<int>(size), 0);
}
long send_some(socket_t sock, const char* data, std::size_t size) {
  return ::send(sock, data, static_cast<int>(size), 0);
}
void shutdown_writing(socket_t sock) { ::shutdown(sock, SD_SEND); }
void close_socket(socket_t sock) { ::closesocket(sock); }
void use_exclusive_address(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}
#else
bool wait_readable(socket_t sock, int timeout_ms) {
  pollfd entry{sock, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}
long receive(socket_t sock, char* buffer, std::size_t size) {
  long got = 0;
  do {
    got = ::recv(sock, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}
long send_some(socket_t sock, const char* data, std::size_t size) {
  long sent = 0;
  do {
    sent = ::send(sock, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}
void shutdown_writing(socket_t sock) { ::shutdown(sock, SHUT_WR); }
void close_socket(socket_t sock) { ::close(sock); }
// Plain address reuse lets a restarted app bind while old connections linger
// in TIME_WAIT; port sharing (which the HTTP layer would turn on by default)
// would let a second listener in, and "port in use" must stay an error.
void use_exclusive_address(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}
#endif

bool send_all(socket_t sock, std::string_view bytes) {
  while (!bytes.empty()) {
    const long sent = send_some(sock, bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Half-closes and reads what the client still sends for a moment, so that an
// unread request body does not turn the close into a reset that could destroy
// the response on its way.
void close_gracefully(socket_t sock) {
  shutdown_writing(sock);
  std::array<char, 4096> sink{};
  std::size_t drained = 0;
  while (drained < 64 * 1024 && wait_readable(sock, kLingerMs)) {
    const long got = receive(sock, sink.data(), sink.size());
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
  close_socket(sock);
}

// One connection as the HTTP layer sees it: reads come from the socket (with
// a timeout), writes are kept so that the header block can be put in order
// before anything is sent.
class BufferedConnection final : public httplib::Stream {
 public:
  explicit BufferedConnection(socket_t sock) : sock_(sock) {}

  bool is_readable() const override { return offset_ < filled_ || wait_readable(sock_, kReadTimeoutMs); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == filled_) {
      if (!wait_readable(sock_, kReadTimeoutMs)) return -1;
      const long got = receive(sock_, buffer_.data(), buffer_.size());
      if (got <= 0) return got;
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, filled_ - offset_);
    std::copy_n(buffer_.data() + offset_, count, ptr);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = -1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = -1;
  }
  socket_t socket() const override { return sock_; }

  const std::string& output() const { return output_; }

 private:
  socket_t sock_;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  std::string output_;
};

std::vector<std::string> header_names() {
  std::vector<std::string> names;
  for (const auto& [name, value] : status_response_headers()) names.push_back(name);
  return names;
}

// cpp-httplib keeps response headers sorted by name, and every connection is
// closed after one answer, so the server takes over the connection: the HTTP
// layer parses the request and writes the response into a buffer, and the
// header block is sent in the endpoint's own order.
class OrderedHeaderServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    BufferedConnection connection(sock);
    bool connection_closed = false;
    const bool handled = process_request(connection, /*close_connection=*/true, connection_closed, {});
    // A failed send means the client went away; the next request is served as usual.
    (void)send_all(sock, order_response_headers(connection.output(), ordered_names_));
    close_gracefully(sock);
    return handled;
  }

  std::vector<std::string> ordered_names_ = header_names();
};

void fill_response(httplib::Response& response, int status, std::string_view body) {
  response.status = status;
  response.headers.clear();
  for (const auto& [name, value] : status_response_headers()) {
    if (name == "Content-Type") continue;  // set_content sets it, exactly once
    response.set_header(name, value);
  }
  response.set_content(std::string(body), std::string(kContentType));
}

class HttpStatusEndpoint final : public StatusEndpoint {
 public:
  explicit HttpStatusEndpoint(std::function<std::string()> document) : document_(std::move(document)) {
    // One worker: requests are answered strictly one after another.
    server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server_.set_socket_options(use_exclusive_address);
    server_.set_keep_alive_max_count(1);
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
      return httplib::Server::HandlerResponse::Handled;
    });
    // Requests the HTTP layer refuses before routing (an unknown method, a
    // broken request line) still get the endpoint's headers, and anything but
    // GET still gets 405.
    server_.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& request,
                                                                          httplib::Response& response) {
      if (!request.method.empty() && request.method != "GET") {
        fill_response(response, 405, kGetOnlyBody);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (response.status == 404 || response.status == 405) {
        answer(request, response);
      } else {
        fill_response(response, response.status, "");
      }
      return httplib::Server::HandlerResponse::Handled;
    }));
  }

  ~HttpStatusEndpoint() override {
    // stop() only takes effect once the accept loop runs, so wait for it to
    // start (or to have ended on its own) before stopping it.
    while (thread_.joinable() && !listen_ended_ && !server_.is_running()) std::this_thread::yield();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Result<int> bind(std::string_view host, int port) {
    clear_socket_error();
    if (port == 0) {
      const int bound = server_.bind_to_any_port(std::string(host));
      if (bound > 0) return bound;
    } else if (server_.bind_to_port(std::string(host), port)) {
      return port;
    }
    // The HTTP layer reports only that binding failed; the reason is still
    // the socket layer's last error, which its clean-up after the failed bind
    // leaves alone.
    const int code = last_socket_error();
    if (code == 0) return fail("could not listen on " + std::string(host) + ":" + std::to_string(port));
    return fail(os_error_text(code));
  }

  void serve(int port) {
    port_ = port;
    thread_ = std::thread([this] {
      // If waiting for connections fails the endpoint just stops answering.
      (void)server_.listen_after_bind();
      listen_ended_ = true;
    });
  }

  int port() const override { return port_; }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    StatusAnswer answered = answer_status_request(request.method, request.target, document_);
    fill_response(response, answered.status, answered.body);
  }

  std::function<std::string()> document_;
  OrderedHeaderServer server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_ = false;
  int port_ = 0;
};

}  // namespace

StatusAnswer answer_status_request(std::string_view method, std::string_view target,
                                   const std::function<std::string()>& document) {
  if (method != "GET") return {405, std::string(kGetOnlyBody)};
  if (target != "/status" && target != "/health") return {404, std::string(kNotFoundBody)};
  return {200, document()};
}

const std::vector<std::pair<std::string, std::string>>& status_response_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(kContentType)},
      {"Access-Control-Allow-Origin", "*"},
      {"Cache-Control", "no-store"},
      {"Access-Control-Allow-Methods", "GET"},
      {"X-Content-Type-Options", "nosniff"},
  };
  return headers;
}

std::string order_response_headers(std::string_view response, const std::vector<std::string>& first) {
  const std::size_t status_end = response.find("\r\n");
  const std::size_t block_end = response.find("\r\n\r\n");
  if (status_end == std::string_view::npos || block_end == std::string_view::npos) return std::string(response);

  std::vector<std::string_view> lines;
  for (std::size_t at = status_end + 2; at < block_end + 2;) {
    const std::size_t end = response.find("\r\n", at);
    lines.push_back(response.substr(at, end - at));
    at = end + 2;
  }
  auto named = [](std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    return std::equal(name.begin(), name.end(), line.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
  };

  std::string out(response.substr(0, status_end + 2));
  std::vector<bool> taken(lines.size(), false);
  for (const std::string& name : first) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (taken[i] || !named(lines[i], name)) continue;
      out.append(lines[i]).append("\r\n");
      taken[i] = true;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!taken[i]) out.append(lines[i]).append("\r\n");
  }
  out.append(response.substr(block_end + 2));
  return out;
}

Result<std::unique_ptr<StatusEndpoint>> StatusEndpoint::start(std::function<std::string()> document,
                                                              std::string_view host, int port) {
  auto endpoint = std::make_unique<HttpStatusEndpoint>(std::move(document));
  Result<int> bound = endpoint->bind(host, port);
  if (!bound) return std::move(bound).take_error();
  endpoint->serve(bound.value());
  return std::unique_ptr<StatusEndpoint>(std::move(endpoint));
}

std::unique_ptr<StatusEndpoint> start_status_endpoint(Service& service, int port) {
  // The lock is taken only while the snapshot is copied; the document is
  // written from the copy.
  auto document = [&service] { return write_json(status_document(service.get_snapshot(), kAppVersion), -1); };
  auto started = StatusEndpoint::start(std::move(document), kStatusEndpointHost, port);
  if (!started) {
    service.set_endpoint_status(std::string(kStatusEndpointUnavailable) + started.error());
    return nullptr;
  }
  std::unique_ptr<StatusEndpoint> endpoint = std::move(started).value();
  service.set_endpoint_status("http://" + std::string(kStatusEndpointHost) + ":" + std::to_string(endpoint->port()) +
                              "/status");
  return endpoint;
}

}  // namespace kinetta
