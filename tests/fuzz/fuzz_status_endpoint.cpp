// The status endpoint as any program on this machine (or any web page the
// user opens) meets it: the input goes over a real loopback connection to a
// running endpoint, through its head reader, the HTTP layer and the answer,
// and the client reads until the endpoint closes the connection. Checked:
// - every input gets at most one answer, and one exactly when it sent
//   anything (the client stops sending after its bytes);
// - the answer is one whole response and nothing else: a status the
//   endpoint can give, the five headers first in their order, then only the
//   layer's own length and connection headers, and a body that is exactly
//   the document (200), one of the two error bodies (404, 405) or empty; so
//   no byte of the request ever comes back;
// - the document is answered only for a well-formed GET of "/status" or
//   "/health", and built only for such an answer;
// - the endpoint closes the connection, and lets go of its socket, within
//   a bound: no hang, no connection left open.
//
// Input: the first byte's low bit says whether the client ends its sending
// side at once (1) or first waits a moment for an answer to what it sent,
// as a client does that has sent a head the layer can refuse on sight (0).
// The rest is the bytes sent.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/status_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kDocument =
    R"doc({"blockedSites":["news.example"],"cycle":"2026-12-14","cycleReps":3,"exerciseReps":{"pushups":3},)doc"
    R"doc("exercises":[{"exercise":"pushups","target":10}],"locked":true,"repsToday":3,)doc"
    R"doc("siteStatus":"Hosts blocking active (exact hosts + www)","targetReps":10,"unlockMode":"any",)doc"
    R"doc("version":"0.4.0"})doc";
constexpr std::string_view kGetOnly = R"({"error":"GET only"})";
constexpr std::string_view kNotFound = R"({"error":"not found"})";
constexpr std::string_view kOrderedHeaders =
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-store\r\n"
    "Access-Control-Allow-Methods: GET\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// Far beyond anything the endpoint needs on a busy machine; only a hang
// reaches it.
constexpr auto kBound = 10s;
// How long a client that keeps its sending side open waits for an answer
// before it ends that side.
constexpr int kPatienceMs = 20;

// A broken property ends the run; libFuzzer keeps the input that broke it.
void check(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::atomic<int> documents_built{0};

struct Running {
  std::unique_ptr<kinetta::StatusEndpoint> endpoint;
  int port = 0;
};

Running& running() {
  static Running* const instance = [] {
    auto* made = new Running();
    auto started = kinetta::StatusEndpoint::start(
        [] {
          ++documents_built;
          return std::string(kDocument);
        },
        "127.0.0.1", 0);
    check(started.ok(), "the endpoint starts", started.ok() ? "" : started.error());
    made->endpoint = std::move(started).value();
    made->port = made->endpoint->port();
    return made;
  }();
  return *instance;
}

// The process's open sockets: the endpoint's listener and wake-up signal,
// its connections, and the client's. The fuzzer's own descriptors (pipes to
// its symbolizer, files) come and go, so only sockets are counted.
int open_sockets() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)).substr(0, 7) == "socket:") ++count;
  }
  ::closedir(dir);
  return count;
}

// Whether `sock` becomes ready for `events` before `deadline`. libFuzzer's
// timer (SIGALRM every half of its -timeout) interrupts any wait of this
// thread, so an interrupted wait goes on with the time left.
bool ready_within(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{sock, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(sock >= 0, "a client socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Interrupted by the fuzzer's timer, the connection goes on being made.
    check(errno == EINTR && ready_within(sock, POLLOUT, Clock::now() + kBound), "connecting");
    int error = 0;
    socklen_t length = sizeof error;
    check(::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0, "connecting");
  }
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return sock;
}

// Sends what it can; the endpoint may close a connection whose head is
// already answered, so a failure here is not a fault.
void send_all(int sock, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!ready_within(sock, POLLOUT, Clock::now() + kBound)) return;
    const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything until the endpoint closes its side; the end must come in time.
std::string read_to_end(int sock) {
  std::string out;
  const auto deadline = Clock::now() + kBound;
  char buffer[16384];
  for (;;) {
    check(ready_within(sock, POLLIN, deadline), "the endpoint closes the connection in time");
    const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return out;
    // A reset after the answer (the endpoint stopped draining a client
    // that kept sending) ends the connection too.
    if (got < 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// The head as the endpoint reads it: lines end at LF, and the head ends with
// the first line that is CR LF alone after the request line, within the
// reader's byte limit. A well-formed GET of the document is such a head
// whose request line is exactly GET, one of the two targets and a version.
bool well_formed_document_request(std::string_view sent) {
  sent = sent.substr(0, std::min(sent.size(), kinetta::EndpointLimits{}.maxHeadBytes));
  const std::size_t first_end = sent.find('\n');
  if (first_end == std::string_view::npos) return false;
  const std::string_view line = sent.substr(0, first_end + 1);
  bool exact = false;
  for (std::string_view target : {"/status", "/health"}) {
    for (std::string_view version : {"HTTP/1.1", "HTTP/1.0"}) {
      if (line == "GET " + std::string(target) + " " + std::string(version) + "\r\n") exact = true;
    }
  }
  if (!exact) return false;
  for (std::size_t start = first_end + 1; start < sent.size();) {
    const std::size_t end = sent.find('\n', start);
    if (end == std::string_view::npos) return false;
    if (end - start == 1 && sent[start] == '\r') return true;
    start = end + 1;
  }
  return false;
}

// Whether the HTTP layer takes the request's method to be HEAD, and so
// leaves the body out of its answer: it reads a method from a first line
// that ends in CR LF and holds no NUL, as the first of its space-separated
// words with spaces and tabs trimmed, even when the rest of the line is
// broken ("HEAD" alone, "\tHEAD  /x").
bool layer_reads_head(std::string_view sent) {
  const std::size_t first_end = sent.find('\n');
  if (first_end == std::string_view::npos || first_end == 0 || sent[first_end - 1] != '\r') return false;
  const std::string_view line = sent.substr(0, first_end - 1);
  if (line.find('\0') != std::string_view::npos) return false;
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(at, end - at);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
    if (!word.empty()) return word == "HEAD";
    at = end + 1;
  }
  return false;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    default: return {};
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct Answer {
  int status = 0;
  std::string_view body;
};

// The one response `raw` must be, taken apart; any other byte is a fault.
Answer read_answer(std::string_view raw, std::string_view sent) {
  const std::size_t status_end = raw.find("\r\n");
  check(status_end != std::string_view::npos, "a status line", raw);
  const std::string_view status_line = raw.substr(0, status_end);
  check(status_line.size() > 13 && status_line.substr(0, 9) == "HTTP/1.1 " && all_digits(status_line.substr(9, 3)) &&
            status_line[12] == ' ',
        "the status line's form", raw);
  Answer answer;
  answer.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  check(!reason_of(answer.status).empty(), "a status the endpoint can give", raw);
  check(status_line.substr(13) == reason_of(answer.status), "the status's reason phrase", raw);

  std::string_view rest = raw.substr(status_end + 2);
  check(rest.substr(0, kOrderedHeaders.size()) == kOrderedHeaders, "the five headers first, in order", raw);
  rest.remove_prefix(kOrderedHeaders.size());
  std::string_view length;
  bool connection_close = false;
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    check(end != std::string_view::npos, "a whole header block", raw);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (line.empty()) break;
    if (line.substr(0, 16) == "Content-Length: " && length.empty()) {
      length = line.substr(16);
      check(all_digits(length), "a numeric length", raw);
    } else if (line == "Connection: close" && !connection_close) {
      connection_close = true;
    } else if (line == "Accept-Ranges: bytes" && layer_reads_head(sent)) {
      // The layer's own mark on an answer to HEAD.
    } else {
      check(false, "only the layer's length and connection headers besides the five", raw);
    }
  }
  check(connection_close, "the answer says the connection closes", raw);
  check(!length.empty(), "the answer has a length", raw);
  answer.body = rest;
  const std::size_t declared = static_cast<std::size_t>(std::stoull(std::string(length)));
  // An answer to HEAD carries the length of the body it leaves out.
  const bool head = layer_reads_head(sent) && rest.empty() && answer.status == 405;
  check(head || declared == rest.size(), "the body is exactly as long as declared: one answer, nothing after", raw);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Running& endpoint = running();
  const bool stop_at_once = (data[0] & 1) != 0;
  const std::string_view sent(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const int baseline = open_sockets();
  const int built_before = documents_built.load();

  const int sock = connect_to(endpoint.port);
  send_all(sock, sent);
  if (stop_at_once || !ready_within(sock, POLLIN, Clock::now() + std::chrono::milliseconds(kPatienceMs))) {
    ::shutdown(sock, SHUT_WR);
  }
  const std::string raw = read_to_end(sock);
  ::close(sock);

  if (sent.empty()) {
    check(raw.empty(), "nothing sent, nothing answered", raw);
  } else {
    check(!raw.empty(), "whatever was sent gets an answer");
    const Answer answer = read_answer(raw, sent);
    switch (answer.status) {
      case 200:
        check(well_formed_document_request(sent), "the document only for a well-formed GET of /status or /health",
              sent);
        check(answer.body == kDocument, "the whole document", raw);
        break;
      case 404:
        check(answer.body == kNotFound, "the not-found body", raw);
        break;
      case 405:
        check(answer.body == kGetOnly || (answer.body.empty() && layer_reads_head(sent)), "the GET-only body",
              raw);
        break;
      default:
        check(answer.body.empty(), "a refusal has no body", raw);
    }
    check(documents_built.load() - built_before == (answer.status == 200 ? 1 : 0),
          "the document is built for a 200 only");
  }

  // The endpoint lets go of the connection once the client has closed its
  // end; until then its socket is one descriptor over the baseline.
  const auto deadline = Clock::now() + kBound;
  while (open_sockets() > baseline) {
    check(Clock::now() < deadline, "the endpoint closes its socket");
    std::this_thread::sleep_for(100us);
  }
  return 0;
}
