#include "status_endpoint.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "head_reader.h"
#include "json.h"
#include "service.h"
#include "snapshot.h"
#include "socket_io.h"

namespace kinetta {
namespace {

constexpr std::string_view kGetOnlyBody = R"({"error":"GET only"})";
constexpr std::string_view kNotFoundBody = R"({"error":"not found"})";
constexpr std::string_view kContentType = "application/json";

// An answer is a few kilobytes, which a socket takes at once; a client that
// does not even take that is not waited for longer than this.
constexpr std::chrono::milliseconds kSendDeadline{1000};

// A request as the HTTP layer reads it: the bytes the reader collected, and
// the end of the input after them. What the layer writes is kept so that the
// header block can be put in order before anything is sent.
class BufferedRequest final : public httplib::Stream {
 public:
  explicit BufferedRequest(std::string_view bytes) : bytes_(bytes) {}

  bool is_readable() const override { return offset_ < bytes_.size(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == bytes_.size()) {
      starved_ = true;
      return 0;
    }
    const std::size_t count = std::min(size, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, count, ptr);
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
  // Not a socket: the HTTP layer's check of descriptor numbers stays quiet.
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& output() const { return output_; }
  // Whether the layer wanted more than the bytes it was given.
  bool starved() const { return starved_; }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  bool starved_ = false;
  std::string output_;
};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where a complete head ends as the HTTP layer reads it (and as the head
// reader waits for it): lines end at LF, and the first line after the
// request line that is CR LF alone ends the head. The layer skips header
// lines that end in LF alone, so a head may end without CR LF CR LF in it.
// The offset just past that line, or npos while the head is incomplete.
std::size_t head_end(std::string_view request) {
  std::size_t start = request.find('\n');
  if (start == std::string_view::npos) return std::string_view::npos;
  for (++start; start < request.size();) {
    const std::size_t end = request.find('\n', start);
    if (end == std::string_view::npos) return std::string_view::npos;
    if (end - start == 1 && request[start] == '\r') return end + 1;
    start = end + 1;
  }
  return std::string_view::npos;
}

// Request headers are ignored, but the HTTP layer acts on three of them: a
// Range would cut the document short, an Expect would send an interim
// answer ahead of the real one, whose headers would then come unordered,
// and an Accept-Encoding would have the body compressed. Their lines are
// taken out of the head before the layer reads it; every other byte stays,
// so a broken request is refused as before. A head the client cut short is
// still read by the layer up to its last whole line, and its refusal would
// be compressed all the same.
std::string without_acted_on_headers(std::string_view request) {
  const std::size_t first_line_end = request.find('\n') + 1;
  if (first_line_end == 0) return std::string(request);
  std::size_t end_of_head = head_end(request);
  if (end_of_head == std::string_view::npos) end_of_head = request.rfind('\n') + 1;
  std::string out(request.substr(0, first_line_end));
  for (std::size_t at = first_line_end; at < end_of_head;) {
    const std::size_t end = request.find('\n', at) + 1;
    const std::string_view line = request.substr(at, end - at);
    at = end;
    const std::string_view name = line.substr(0, line.find(':'));
    if (same_name(name, "Range") || same_name(name, "Expect") || same_name(name, "Accept-Encoding")) continue;
    out.append(line);
  }
  out.append(request.substr(end_of_head));
  return out;
}

// The method and target exactly as the client wrote them, from a request
// whose head is complete. The HTTP layer drops a "#fragment" from the target
// and refuses some targets outright (a second "?", one over its length
// limit), but the endpoint's table is about the bytes sent.
struct WrittenRequestLine {
  std::string method;
  std::string target;
};

std::optional<WrittenRequestLine> written_request_line(std::string_view request) {
  if (head_end(request) == std::string_view::npos) return std::nullopt;
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.empty() || line.back() != '\r') return std::nullopt;
  line.remove_suffix(1);
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (method.empty() || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) return std::nullopt;
  return WrittenRequestLine{std::string(method), std::string(target)};
}

std::vector<std::string> header_names() {
  std::vector<std::string> names;
  for (const auto& [name, value] : status_response_headers()) names.push_back(name);
  return names;
}

void fill_response(httplib::Response& response, int status, std::string_view body) {
  response.status = status;
  response.headers.clear();
  for (const auto& [name, value] : status_response_headers()) {
    if (name == "Content-Type") continue;  // set_content sets it, exactly once
    response.set_header(name, value);
  }
  response.set_content(std::string(body), std::string(kContentType));
}

// cpp-httplib parses the request and writes the response; the endpoint owns
// the sockets. The layer keeps response headers sorted by name, so the
// header block is sent in the endpoint's own order, and every connection is
// closed after one answer.
class HttpLayer final : public httplib::Server {
 public:
  // `document` empty: a probe that decides nothing and builds nothing.
  explicit HttpLayer(std::function<std::string()> document) : document_(std::move(document)) {
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
      return httplib::Server::HandlerResponse::Handled;
    });
    // Requests the HTTP layer refuses before routing (an unknown method, a
    // broken request line) still get the endpoint's headers, and anything
    // but GET still gets 405. A whole request with a sound first line is
    // answered by the endpoint's table whatever the layer made of it.
    set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& request,
                                                                  httplib::Response& response) {
      if (line_) {
        answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }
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

  // The bytes to send for a request (empty: nothing, the client sent nothing).
  std::string respond(std::string_view request) {
    const std::string read = without_acted_on_headers(request);
    line_ = written_request_line(read);
    BufferedRequest stream(read);
    bool connection_closed = false;
    (void)process_request(stream, /*close_connection=*/true, connection_closed, {});
    return order_response_headers(stream.output(), ordered_names_);
  }

  // Whether the layer answers `request` without reading any further.
  bool answers_without_more(std::string_view request) {
    const std::string read = without_acted_on_headers(request);
    line_ = written_request_line(read);
    BufferedRequest stream(read);
    bool connection_closed = false;
    (void)process_request(stream, /*close_connection=*/true, connection_closed, {});
    return !stream.starved();
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    if (!document_) {
      fill_response(response, 404, "");
      return;
    }
    StatusAnswer answered = line_ ? answer_status_request(line_->method, line_->target, document_)
                                  : answer_status_request(request.method, request.target, document_);
    fill_response(response, answered.status, answered.body);
  }

  std::function<std::string()> document_;
  std::optional<WrittenRequestLine> line_;  // of the request being answered
  std::vector<std::string> ordered_names_ = header_names();
};

// Requests whose heads are complete, waiting for the worker.
class RequestQueue {
 public:
  // Once the queue is closed nobody answers: the connection is closed.
  void push(ReadyRequest request) {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        requests_.push_back(std::move(request));
        ready_.notify_one();
        return;
      }
    }
    net::close_socket(request.sock);
  }

  // The next request, or nothing once the queue is closed.
  std::optional<ReadyRequest> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !requests_.empty(); });
    if (closed_) return std::nullopt;
    ReadyRequest request = std::move(requests_.front());
    requests_.pop_front();
    return request;
  }

  // Wakes the worker for good; the requests still waiting are given back.
  std::deque<ReadyRequest> close() {
    std::deque<ReadyRequest> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left.swap(requests_);
    }
    ready_.notify_all();
    return left;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ReadyRequest> requests_;
  bool closed_ = false;
};

class HttpStatusEndpoint final : public StatusEndpoint {
 public:
  HttpStatusEndpoint(std::function<std::string()> document, int port)
      : http_(std::move(document)), port_(port) {}

  ~HttpStatusEndpoint() override {
    // The worker first: it finishes the answer it is sending and hands the
    // connection back to the reader, which then closes everything it holds.
    for (ReadyRequest& left : queue_.close()) net::close_socket(left.sock);
    if (worker_.joinable()) worker_.join();
    reader_.reset();
  }

  Status serve(net::Socket listener, EndpointLimits limits) {
    auto reader = HeadReader::start(
        listener, limits, [this](std::string_view head) { return probe_.answers_without_more(head); },
        [this](ReadyRequest request) { queue_.push(std::move(request)); });
    if (!reader) return std::move(reader).take_error();
    reader_ = std::move(reader).value();
    worker_ = std::thread([this] { work(); });
    return Status::success();
  }

  int port() const override { return port_; }

 private:
  // The one worker: requests are answered strictly one after another, and
  // it never waits for a client to send anything.
  void work() {
    while (std::optional<ReadyRequest> request = queue_.pop()) {
      const std::string response = http_.respond(request->bytes);
      // A failed send means the client went away; the next request is served as usual.
      if (!response.empty()) {
        (void)net::send_all(request->sock, response, std::chrono::steady_clock::now() + kSendDeadline);
      }
      net::shutdown_sending(request->sock);
      reader_->answered(request->sock);
    }
  }

  HttpLayer http_;                 // the worker's
  HttpLayer probe_{nullptr};       // the reader's
  RequestQueue queue_;
  std::unique_ptr<HeadReader> reader_;
  std::thread worker_;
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
                                                              std::string_view host, int port, EndpointLimits limits) {
  Result<net::Socket> listener = net::open_listener(host, port);
  if (!listener) return std::move(listener).take_error();
  auto endpoint = std::make_unique<HttpStatusEndpoint>(std::move(document), net::local_port(*listener));
  if (Status serving = endpoint->serve(*listener, limits); !serving) return std::move(serving).take_error();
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
