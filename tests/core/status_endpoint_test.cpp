// The loopback status endpoint against a real listening server: exact bytes
// of every status line, header block and body, the method and target rules,
// one request at a time, and a port that is already taken.
#include "core/status_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "core/gate.h"
#include "core/json.h"
#include "core/snapshot.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::Not;

// The lines stand in the order they must have on the wire, each with its CRLF, so the block can be
// matched as a prefix of a header block or joined into a whole expected response. Changing a value
// or the order here changes what nearly every server test demands.
constexpr std::string_view kOrderedHeaders =
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-store\r\n"
    "Access-Control-Allow-Methods: GET\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// --- a raw client, so that the bytes on the wire are what the test sees -----

#ifdef _WIN32
void close_client(socket_t sock) { ::closesocket(sock); }
// Gives Windows a function of the POSIX name and shape, so has_data_within needs no platform
// branch of its own.
int poll(pollfd* entries, unsigned long count, int timeout) { return ::WSAPoll(entries, count, timeout); }
#else
void close_client(socket_t sock) { ::close(sock); }
#endif

// Opens a blocking IPv4 connection to the loopback address. The caller owns the socket and has to
// pass it to close_client.
socket_t connect_to(int port) {
  const socket_t sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // ADD_FAILURE records the failure without leaving the function; a fatal ASSERT would not
    // compile here, because the function returns a value.
    ADD_FAILURE() << "could not connect to port " << port;
  }
  return sock;
}

// Everything the server sends until it closes the connection.
std::string read_to_end(socket_t sock) {
  // There is no timeout in this loop: it ends when the peer closes. A test that calls it on a
  // connection the server keeps open hangs instead of failing.
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto got = ::recv(sock, buffer, sizeof(buffer), 0);
    // Zero is an orderly close and a negative result an error such as a reset. Both end the loop,
    // so a reset after half an answer yields that half, and a close without an answer yields an
    // empty string.
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Ends the sending side, as a client does that has nothing more to say.
void stop_sending(socket_t sock) {
#ifdef _WIN32
  ::shutdown(sock, SD_SEND);
#else
  ::shutdown(sock, SHUT_WR);
#endif
}

// False once the server has closed or reset the connection.
bool send_all(socket_t sock, std::string_view text) {
#ifdef _WIN32
  constexpr int kFlags = 0;
#else
  // Without this flag, sending on a connection the server has closed would raise SIGPIPE and end
  // the whole test process; with it, send fails and the function returns false.
  constexpr int kFlags = MSG_NOSIGNAL;
#endif
  // send may take less than it is offered, so the view is moved past the bytes taken until nothing
  // is left. An empty text sends nothing and counts as success.
  while (!text.empty()) {
    const auto sent = ::send(sock, text.data(), static_cast<int>(text.size()), kFlags);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The fatal assertion leaves this helper and not the test that called it, so a test goes on after
// a failed send with the failure recorded.
void send_text(socket_t sock, std::string_view text) { ASSERT_TRUE(send_all(sock, text)); }

// False once the server has closed the connection.
bool send_byte(socket_t sock, char byte) { return send_all(sock, std::string_view(&byte, 1)); }

// Whether the server sent something or closed the connection within the time.
bool has_data_within(socket_t sock, int milliseconds) {
  // A closed connection makes a socket readable too, which is why a positive result means data or
  // a close. A timeout gives 0 and an error a negative number, and both read as false. A timeout
  // of 0 milliseconds just looks at the present state.
  pollfd entry{sock, POLLIN, 0};
  return poll(&entry, 1, milliseconds) > 0;
}

// One connection per request. The sending side is left open, so the server has to answer from the
// request alone and then close, or read_to_end would not return.
std::string round_trip(int port, std::string_view request) {
  const socket_t sock = connect_to(port);
  send_text(sock, request);
  std::string response = read_to_end(sock);
  close_client(sock);
  return response;
}

// Despite its name this builds a complete request head: the request line, the Host header that
// HTTP/1.1 demands, and the blank line. The target goes in unescaped, so tests can send malformed
// ones.
std::string request_line(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The parts of a raw response as parse cuts them; the status line is kept without its CRLF.
struct ParsedResponse {
  std::string statusLine;
  std::string headerBlock;  // every header line with its CRLF, without the blank line
  std::string body;
};

// Cuts at the first CRLF and the first blank line. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}"
// status_end is 15 and block_end is 21: the header block is the 6 characters from 17, "A: b\r\n",
// and the body starts at 25.
ParsedResponse parse(const std::string& raw) {
  ParsedResponse parsed;
  const std::size_t status_end = raw.find("\r\n");
  const std::size_t block_end = raw.find("\r\n\r\n");
  // An empty string, as from a connection closed without an answer, ends up here: the test is
  // marked as failed and all three fields stay empty.
  if (status_end == std::string::npos || block_end == std::string::npos) {
    ADD_FAILURE() << "not an HTTP response: " << raw;
    return parsed;
  }
  parsed.statusLine = raw.substr(0, status_end);
  // The 2 added to block_end keeps the CRLF of the last header line. Without any header both
  // positions are equal, the length comes to 0 and the block is empty.
  parsed.headerBlock = raw.substr(status_end + 2, block_end + 2 - (status_end + 2));
  parsed.body = raw.substr(block_end + 4);
  return parsed;
}

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// --- the request table, without a server ------------------------------------

struct AnswerCase {
  const char* method;
  const char* target;
  int status;
  // "DOC" is what the test's own builder returns, so a body of "DOC" proves that the builder's
  // text was passed through unchanged.
  const char* body;
};

// The pair OPTIONS and "/nowhere" breaks both rules and must give 405, which fixes the order of
// the checks. The lowercase "get" shows that methods are compared with regard to case.
TEST(StatusAnswer, MethodFirstThenExactTarget) {
  const AnswerCase cases[] = {
      {"GET", "/status", 200, "DOC"},
      {"GET", "/health", 200, "DOC"},
      {"POST", "/status", 405, R"({"error":"GET only"})"},
      {"HEAD", "/status", 405, R"({"error":"GET only"})"},
      {"OPTIONS", "/nowhere", 405, R"({"error":"GET only"})"},
      {"get", "/status", 405, R"({"error":"GET only"})"},
      {"GET", "/", 404, R"({"error":"not found"})"},
      {"GET", "/status?x=1", 404, R"({"error":"not found"})"},
      {"GET", "/status/", 404, R"({"error":"not found"})"},
      {"GET", "/Status", 404, R"({"error":"not found"})"},
      {"GET", "http://127.0.0.1:17843/status", 404, R"({"error":"not found"})"},
      {"GET", "", 404, R"({"error":"not found"})"},
  };
  for (const AnswerCase& c : cases) {
    // Starts at 0 for each case, so the check below sees the builder calls of that case alone.
    int built = 0;
    StatusAnswer answer = answer_status_request(c.method, c.target, [&] {
      ++built;
      return std::string("DOC");
    });
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    // The document (and with it the service lock) is only touched for a 200.
    EXPECT_EQ(built, c.status == 200 ? 1 : 0) << c.method << " " << c.target;
  }
}

// {"error":"GET only"} has 20 characters and {"error":"not found"} has 21. No document builder is
// passed, which works because a refusal must not call it.
TEST(StatusAnswer, ErrorBodiesHaveTheirExactLengths) {
  EXPECT_EQ(answer_status_request("PUT", "/status", {}).body.size(), 20u);
  EXPECT_EQ(answer_status_request("GET", "/x", {}).body.size(), 21u);
}

// The input has its headers in alphabetical order. The five named ones must move up in the order
// of the list, while Connection and Content-Length follow in the order they already had.
TEST(OrderResponseHeaders, PutsTheNamedHeadersFirstAndKeepsTheRest) {
  const std::string sorted =
      "HTTP/1.1 200 OK\r\n"
      "Access-Control-Allow-Methods: GET\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "Content-Length: 2\r\n"
      "Content-Type: application/json\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "\r\n"
      "{}";
  const std::vector<std::string> order = {"Content-Type", "Access-Control-Allow-Origin", "Cache-Control",
                                          "Access-Control-Allow-Methods", "X-Content-Type-Options"};
  EXPECT_EQ(order_response_headers(sorted, order),
            "HTTP/1.1 200 OK\r\n" + std::string(kOrderedHeaders) +
                "Connection: close\r\n"
                "Content-Length: 2\r\n"
                "\r\n"
                "{}");
}

// "content-typo" differs from the wanted name in its last letter alone, so a comparison of a mere
// prefix would move it. The matched header keeps its own lowercase spelling. The body has a line
// that looks like the header and a blank line, so the reordering has to stop at the first blank
// line.
TEST(OrderResponseHeaders, MatchesWholeNamesIgnoringCaseAndKeepsTheBodyUntouched) {
  const std::string response =
      "HTTP/1.1 404 Not Found\r\n"
      "content-typo: x\r\n"
      "content-type: a/b\r\n"
      "\r\n"
      "Content-Type: not a header\r\n\r\n";
  EXPECT_EQ(order_response_headers(response, {"Content-Type"}),
            "HTTP/1.1 404 Not Found\r\n"
            "content-type: a/b\r\n"
            "content-typo: x\r\n"
            "\r\n"
            "Content-Type: not a header\r\n\r\n");
}

// Without a blank line the end of the headers is unknown, so the text comes back as it was, even
// though a header named in the list is present. Empty input stays empty.
TEST(OrderResponseHeaders, LeavesAnIncompleteResponseAlone) {
  EXPECT_EQ(order_response_headers("HTTP/1.1 200 OK\r\nA: b\r\n", {"A"}), "HTTP/1.1 200 OK\r\nA: b\r\n");
  EXPECT_EQ(order_response_headers("", {"A"}), "");
}

// --- a real server with a fixed document ------------------------------------

class StatusServer : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so the tests do not depend on a fixed one; the
  // number really in use is asked for afterwards.
  void SetUp() override {
    auto started = StatusEndpoint::start([this] { return next_document(); }, "127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.error();
    endpoint = std::move(started).value();
    port = endpoint->port();
    ASSERT_GT(port, 0);
  }

  // Notes how many documents were being built at the same moment.
  std::string next_document() {
    const int now = ++building;
    int seen = most_at_once;
    // Raises the maximum without a lock. When another thread changed it first, the failed exchange
    // loads the new value into seen and the comparison is made again: with now at 2 and seen at 1
    // it tries to store 2, and it gives up once it finds 2 or more.
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    // Keeps each build open for a moment, so that builds running side by side would overlap and
    // show up in most_at_once.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --building;
    // Counted before the document is handed back, so a test that has read the answer already finds
    // it in the count.
    ++documents_built;
    return document;
  }

  std::string document = R"({"locked":true,"x":"\u00b7"})";
  // The counters are atomic because the server's side changes them while the test's own thread
  // reads them.
  std::atomic<int> documents_built = 0;
  std::atomic<int> building = 0;
  std::atomic<int> most_at_once = 0;
  // Declared after the document and the counters, and therefore destroyed before them: the
  // callback given to the endpoint uses both.
  std::unique_ptr<StatusEndpoint> endpoint;
  int port = 0;
};

TEST_F(StatusServer, StatusAnswersWithTheDocumentAndTheFiveHeadersFirstInOrder) {
  const ParsedResponse response = parse(round_trip(port, request_line("GET", "/status")));
  EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
  EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders)));
  EXPECT_EQ(response.body, document);
  // Guards against a header that is put in front but also left in its old place.
  EXPECT_EQ(count_of(response.headerBlock, "Content-Type:"), 1u);
  EXPECT_THAT(response.headerBlock, HasSubstr("Content-Length: " + std::to_string(document.size()) + "\r\n"));
  EXPECT_EQ(documents_built, 1);
}

TEST_F(StatusServer, HealthAnswersWithTheSameDocument) {
  const std::string status = round_trip(port, request_line("GET", "/status"));
  const std::string health = round_trip(port, request_line("GET", "/health"));
  EXPECT_EQ(parse(health).body, parse(status).body);
  // Comparing whole header blocks works because no header may vary between two answers; one that
  // carried the time, for instance, could make this fail.
  EXPECT_EQ(parse(health).headerBlock, parse(status).headerBlock);
  EXPECT_EQ(parse(health).statusLine, "HTTP/1.1 200 OK");
}

// Six methods on four targets, 24 connections in all. HEAD is left out because its answer has no
// body and needs other expectations.
TEST_F(StatusServer, EveryMethodButGetIsRefusedOnAnyPath) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
    for (const char* target : {"/status", "/health", "/", "/elsewhere?q=1"}) {
      const ParsedResponse response = parse(round_trip(port, request_line(method, target)));
      EXPECT_EQ(response.statusLine, "HTTP/1.1 405 Method Not Allowed") << method << " " << target;
      EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders))) << method << " " << target;
      EXPECT_EQ(response.body, R"({"error":"GET only"})") << method << " " << target;
    }
  }
  // A refusal must not cost a document: the callback was not called for any of these requests.
  EXPECT_EQ(documents_built, 0);
}

// A method unknown to the HTTP layer is one more way to a refusal, and the body and the header
// order must hold there too.
TEST_F(StatusServer, AMethodTheHttpLayerDoesNotKnowIsRefusedTheSameWay) {
  const ParsedResponse response = parse(round_trip(port, request_line("BREW", "/status")));
  EXPECT_EQ(response.statusLine, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders)));
  EXPECT_EQ(response.body, R"({"error":"GET only"})");
}

// The length announced is that of {"error":"GET only"}, 20 bytes, although HTTP forbids sending a
// body in answer to HEAD.
TEST_F(StatusServer, HeadGets405WithItsLengthButNoBody) {
  const ParsedResponse response = parse(round_trip(port, request_line("HEAD", "/status")));
  EXPECT_EQ(response.statusLine, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders)));
  EXPECT_THAT(response.headerBlock, HasSubstr("Content-Length: 20\r\n"));
  EXPECT_EQ(response.body, "");
}

TEST_F(StatusServer, OnlyTheExactTargetsMatch) {
  // The HTTP layer drops a fragment and refuses a second "?" or a target
  // over its length limit; the endpoint goes by the bytes sent.
  const std::string long_target = "/status" + std::string(9000, 'a');
  // The elements of the braced list must share one type, const char*, hence the c_str() at its
  // end; long_target outlives the loop. Each element is then copied into a string.
  for (const std::string target : {"/", "/status?x=1", "/status/", "/health/", "/STATUS", "/Health", "//status",
                                   "/status%20", "/statusx", "http://127.0.0.1/status", "*", "/status#top",
                                   "/health#", "/status#?x", "/status?a?b", long_target.c_str()}) {
    const ParsedResponse response = parse(round_trip(port, request_line("GET", target)));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found") << target;
    EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders))) << target;
    EXPECT_EQ(response.body, R"({"error":"not found"})") << target;
  }
  EXPECT_EQ(documents_built, 0);
  // The rule that the method is checked first holds for an overlong target as well: 405 and not
  // 404.
  EXPECT_EQ(parse(round_trip(port, request_line("POST", long_target))).body, R"({"error":"GET only"})");
}

TEST_F(StatusServer, RequestHeadersAndBodyAreIgnored) {
  const std::string with_body =
      "POST /status HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello there";
  // The announced 11 bytes of body are really sent, and they must neither change the refusal nor
  // lead to a second answer in its place.
  EXPECT_EQ(parse(round_trip(port, with_body)).body, R"({"error":"GET only"})");

  const std::string with_headers =
      "GET /status HTTP/1.0\r\nAccept: text/html\r\nOrigin: http://elsewhere.example\r\n\r\n";
  const ParsedResponse response = parse(round_trip(port, with_headers));
  // The request is HTTP/1.0 here, so the check leaves open which version the status line names.
  EXPECT_THAT(response.statusLine, HasSubstr(" 200 OK"));
  EXPECT_EQ(response.body, document);

  // One header line longer than the HTTP layer's own limit for a line.
  const std::string long_header = "GET /status HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_EQ(parse(round_trip(port, long_header)).body, document);
}

// The HTTP layer would honour these; the endpoint ignores every header.
TEST_F(StatusServer, RangeExpectAndAcceptEncodingHeadersChangeNothing) {
  // If the first header were honoured, the answer would be a 206 with just the four bytes {"lo,
  // and the malformed range could give a 416. The different spellings matter because header names
  // are compared without regard to case.
  for (const char* header : {"Range: bytes=0-3", "range: bytes=5-", "RANGE: bytes=zz", "Accept-Encoding: gzip",
                             "accept-encoding: br, deflate", "Accept-Encoding: gzip, deflate, br;q=1.0"}) {
    const ParsedResponse response =
        parse(round_trip(port, "GET /status HTTP/1.1\r\nHost: x\r\n" + std::string(header) + "\r\n\r\n"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK") << header;
    EXPECT_EQ(response.body, document) << header;
    EXPECT_THAT(response.headerBlock, Not(HasSubstr("Content-Range"))) << header;
    EXPECT_THAT(response.headerBlock, Not(HasSubstr("Content-Encoding"))) << header;
  }
  const ParsedResponse missing = parse(
      round_trip(port, "GET /missing HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n"));
  // The 404 body must come uncompressed too, not just the document.
  EXPECT_EQ(missing.body, R"({"error":"not found"})");
  // curl sends this ahead of a larger body: no interim answer, and the one
  // answer has its headers in order.
  const std::string raw = round_trip(
      port, "POST /status HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello");
  // An interim "100 Continue" would come first in the raw bytes, and parse would then take it for
  // the status line.
  const ParsedResponse response = parse(raw);
  EXPECT_EQ(response.statusLine, "HTTP/1.1 405 Method Not Allowed") << raw;
  EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders))) << raw;
  EXPECT_EQ(response.body, R"({"error":"GET only"})");
}

// The HTTP layer skips a header line that ends in a bare line feed, so such
// a line can stand just before the blank line that ends the head, where no
// CR LF CR LF is. The three headers must be ignored there too: the whole
// document, one answer, headers in order.
TEST_F(StatusServer, ActedOnHeadersBeforeALineEndingInALineFeedAloneChangeNothing) {
  for (const char* header : {"Range: bytes=0-3", "Expect: 100-continue", "Accept-Encoding: gzip"}) {
    // With the CRLF added below, the head ends in "a\n\r\n" or "\r\n\n\r\n". Neither contains CR
    // LF CR LF, so a search for that sequence alone would miss the end of the head.
    for (const char* bare_line : {"X-Note: a\n", "\n"}) {
      const std::string raw =
          round_trip(port, "GET /status HTTP/1.1\r\n" + std::string(header) + "\r\n" + bare_line + "\r\n");
      // The whole response is compared, which also fixes the order of Connection and
      // Content-Length and rules out any byte after the document.
      EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\n" + std::string(kOrderedHeaders) + "Connection: close\r\nContent-Length: " +
                         std::to_string(document.size()) + "\r\n\r\n" + document)
          << header << " / " << bare_line;
    }
  }
  // The request line is read from such a head as it was written too.
  const ParsedResponse fragment = parse(round_trip(port, "GET /status#top HTTP/1.1\r\nX-Note: a\n\r\n"));
  // Had the fragment been dropped, the target would be "/status" and the answer 200.
  EXPECT_EQ(fragment.statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(StatusServer, EachConnectionGetsOneAnswerAndIsClosed) {
  const std::string two_requests = request_line("GET", "/status") + request_line("GET", "/health");
  const std::string raw = round_trip(port, two_requests);
  // Both requests arrive on one connection; the second has to go unanswered, so the status line
  // appears once.
  EXPECT_EQ(count_of(raw, "HTTP/1.1 200 OK"), 1u);
  EXPECT_THAT(parse(raw).headerBlock, HasSubstr("Connection: close\r\n"));
}

// The first connection holds an unfinished head while the second sends a complete request. If
// connections were served strictly in turn, the quick client would have to wait for the slow one.
TEST_F(StatusServer, AClientStillSendingItsHeadDoesNotHoldUpTheNextRequest) {
  const socket_t slow = connect_to(port);
  send_text(slow, "GET /status HTTP/1.1\r\n");
  const socket_t quick = connect_to(port);
  send_text(quick, request_line("GET", "/health"));
  EXPECT_EQ(parse(read_to_end(quick)).body, document);

  // The slow one is answered as soon as its head is complete.
  send_text(slow, "Host: x\r\n\r\n");
  EXPECT_EQ(parse(read_to_end(slow)).body, document);
  close_client(slow);
  close_client(quick);
}

TEST_F(StatusServer, ABrokenFirstLineIsAnsweredWithoutWaitingForTheRest) {
  // The HTTP layer refuses these lines on sight, as it always has; the
  // clients keep their connections open for more.
  const struct {
    // The first line in the table has no GET in it and so falls under the method rule, 405. The
    // others do start with GET but are malformed or name a version that is refused, and give 400.
    const char* sent;
    const char* status_line;
  } cases[] = {
      {"\x01\x02 nonsense\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET /status HTTP/1.1\n", "HTTP/1.1 400 Bad Request"},
      {"GET /status HTTP/2.0\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /status\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const socket_t sock = connect_to(port);
    send_text(sock, c.sent);
    // The sending side is still open, so this returns because the server answers and closes of its
    // own accord.
    EXPECT_EQ(parse(read_to_end(sock)).statusLine, c.status_line) << c.sent;
    close_client(sock);
  }
  EXPECT_EQ(documents_built, 0);
}

TEST_F(StatusServer, AHeadCutShortByTheClientGetsBadRequest) {
  const socket_t sock = connect_to(port);
  send_text(sock, "GET /status HTTP/1.1\r\nHost: x\r\n");
  // Closing just the sending side tells the server that the head will not be completed, while the
  // answer can still be read.
  stop_sending(sock);
  EXPECT_EQ(parse(read_to_end(sock)).statusLine, "HTTP/1.1 400 Bad Request");
  close_client(sock);
  EXPECT_EQ(documents_built, 0);
}

// The HTTP layer still reads the header lines of a head cut short, and would
// compress or cut its refusal for them.
TEST_F(StatusServer, ActedOnHeadersInAHeadCutShortChangeNothing) {
  struct Case {
    std::string sent;
    std::string status_line;
    std::string body;
  };
  // In the two POST cases the request line is whole, so the method rule decides and gives 405; the
  // second even stops in the middle of a header line. The GET has nothing wrong but its missing
  // end, hence 400 with an empty body.
  const std::vector<Case> cases = {
      {"POST /status HTTP/1.1\r\nAccept-Encoding: gzip\r\n", "HTTP/1.1 405 Method Not Allowed",
       R"({"error":"GET only"})"},
      {"POST /status HTTP/1.1\r\naccept-encoding: deflate, gzip\r\nHost: x", "HTTP/1.1 405 Method Not Allowed",
       R"({"error":"GET only"})"},
      {"GET /status HTTP/1.1\r\nAccept-Encoding: gzip\r\nRange: bytes=0-1\r\n", "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    const socket_t sock = connect_to(port);
    send_text(sock, c.sent);
    stop_sending(sock);
    const ParsedResponse response = parse(read_to_end(sock));
    close_client(sock);
    EXPECT_EQ(response.statusLine, c.status_line) << c.sent;
    EXPECT_THAT(response.headerBlock, StartsWith(std::string(kOrderedHeaders))) << c.sent;
    EXPECT_THAT(response.headerBlock, Not(HasSubstr("Content-Encoding"))) << c.sent;
    EXPECT_EQ(response.body, c.body) << c.sent;
  }
  EXPECT_EQ(documents_built, 0);
}

// One client leaves in the middle of its request line and another sends nonsense; the request
// after them must still get the full document.
TEST_F(StatusServer, AClientThatGoesAwayAffectsOnlyItself) {
  const socket_t gone = connect_to(port);
  send_text(gone, "GET /sta");
  close_client(gone);
  const socket_t broken = connect_to(port);
  send_text(broken, "\x01\x02 nonsense\r\n\r\n");
  (void)read_to_end(broken);
  close_client(broken);
  EXPECT_EQ(parse(round_trip(port, request_line("GET", "/status"))).body, document);
}

TEST_F(StatusServer, ManyClientsAtOnceAllGetWholeAnswersBuiltOneAtATime) {
  std::vector<std::future<int>> clients;
  for (int c = 0; c < 6; ++c) {
    // launch::async forces a thread of its own for each client; under the default policy the work
    // could be put off until get() and run one client after another.
    clients.push_back(std::async(std::launch::async, [this] {
      int whole = 0;
      for (int i = 0; i < 15; ++i) {
        if (parse(round_trip(port, request_line("GET", "/status"))).body == document) ++whole;
      }
      return whole;
    }));
  }
  // get() waits for its client, so the counters are read after all 6 times 15 requests, 90 in all,
  // are done.
  for (auto& client : clients) EXPECT_EQ(client.get(), 15);
  EXPECT_EQ(documents_built, 90);
  EXPECT_EQ(most_at_once, 1) << "documents must be built strictly one after another";
}

// --- slow, idle and too many clients ---------------------------------------------

class LimitedServer : public ::testing::Test {
 protected:
  // Called by each test instead of a SetUp, because the limits differ. Limits that a test does not
  // name keep their defaults.
  void start(EndpointLimits limits) {
    auto started = StatusEndpoint::start([] { return std::string("{}"); }, "127.0.0.1", 0, limits);
    ASSERT_TRUE(started.ok()) << started.error();
    endpoint = std::move(started).value();
    port = endpoint->port();
  }

  std::unique_ptr<StatusEndpoint> endpoint;
  int port = 0;
};

TEST_F(LimitedServer, AnIdleClientIsClosedWithoutAnAnswerAtItsDeadline) {
  start({.headDeadline = std::chrono::milliseconds(200)});
  const socket_t idle = connect_to(port);
  // The empty result means a close without any bytes; a 400 for the silent client would fail here.
  EXPECT_EQ(read_to_end(idle), "");
  close_client(idle);
}

TEST_F(LimitedServer, ATricklingClientIsClosedAtItsDeadlineWhateverItsRate) {
  start({.headDeadline = std::chrono::milliseconds(300)});
  const socket_t trickle = connect_to(port);
  // Sent whole, this head would take about 3 s at one byte every 50 ms.
  const std::string head = request_line("GET", "/status") + std::string(20, ' ');
  std::size_t sent = 0;
  // The wait sets the pace and also watches for the close, so the loop stops soon after the server
  // gives up. A failed send ends it as well.
  while (sent < head.size() && !has_data_within(trickle, 50)) {
    if (!send_byte(trickle, head[sent])) break;
    ++sent;
  }
  EXPECT_LT(sent, head.size()) << "the server waited for the whole trickle";
  EXPECT_EQ(read_to_end(trickle), "");
  close_client(trickle);
  // The deadline applied to that one connection; a client that sends its head at once is still
  // served.
  EXPECT_EQ(parse(round_trip(port, request_line("GET", "/status"))).body, "{}");
}

TEST_F(LimitedServer, ASlowButHonestClientIsAnsweredWithinTheUsualDeadline) {
  start({});
  const socket_t slow = connect_to(port);
  // The whole head over about 3 s, one byte every 60 ms.
  const std::string head = request_line("GET", "/status");
  for (char byte : head) {
    // Nothing may arrive while the head is incomplete, so readable here means an early close or an
    // early answer. The 60 ms wait is also the pace of the sending.
    ASSERT_FALSE(has_data_within(slow, 60)) << "closed before the head was complete";
    ASSERT_TRUE(send_byte(slow, byte));
  }
  EXPECT_EQ(parse(read_to_end(slow)).body, "{}");
  close_client(slow);
}

// Most clients write their whole request before they read. The answer comes
// after the head; closing with the body still arriving would reset the
// connection under the client, which then sees an error instead.
TEST_F(LimitedServer, AClientStillSendingALargeBodyReadsItsAnswerInsteadOfAReset) {
  start({});
  const socket_t client = connect_to(port);
  // At 4 MiB the body is meant to be still on its way when the server has seen the end of the head
  // and can already answer.
  const std::string body(4 * 1024 * 1024, 'x');
  const std::string request = "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  // The client reads nothing until everything is sent, so the server has to keep the connection
  // open past its answer for this to succeed.
  EXPECT_TRUE(send_all(client, request)) << "the connection was reset while the body was being sent";
  const ParsedResponse answer = parse(read_to_end(client));
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(answer.body, "{\"error\":\"GET only\"}");
  close_client(client);
}

TEST_F(LimitedServer, AtTheCapTheOldestIdleConnectionMakesRoom) {
  // The deadline of 60 s is far longer than the test, so a connection that closes here was closed
  // because of the cap of 3.
  start({.headDeadline = std::chrono::seconds(60), .maxConnections = 3});
  std::vector<socket_t> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_to(port));
    // Each is accepted before the next arrives, so their age is known.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A fourth connection with a request: the oldest idle one goes for it.
  EXPECT_EQ(parse(round_trip(port, request_line("GET", "/status"))).body, "{}");
  EXPECT_EQ(read_to_end(idle[0]), "");
  // The 200 ms leave time for a late close to show. The check after it can use 0, since that time
  // has passed for both sockets.
  EXPECT_FALSE(has_data_within(idle[1], 200)) << "a younger idle connection was closed";
  EXPECT_FALSE(has_data_within(idle[2], 0));
  // The younger ones still get their answers.
  send_text(idle[2], request_line("GET", "/health"));
  EXPECT_EQ(parse(read_to_end(idle[2])).body, "{}");
  for (socket_t sock : idle) close_client(sock);
}

TEST_F(LimitedServer, AHeadBeyondTheLimitIsRefusedAsABadRequest) {
  // The first head has 2034 bytes and goes over the limit of 1024; the second has 934 and fits,
  // which shows that the limit is not applied too early.
  start({.maxHeadBytes = 1024});
  const std::string long_head = "GET /status HTTP/1.1\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n";
  EXPECT_EQ(parse(round_trip(port, long_head)).statusLine, "HTTP/1.1 400 Bad Request");
  const std::string fits = "GET /status HTTP/1.1\r\nX-Long: " + std::string(900, 'a') + "\r\n\r\n";
  EXPECT_EQ(parse(round_trip(port, fits)).body, "{}");
}

TEST_F(LimitedServer, ManyIdleAndTricklingClientsDoNotDelayARequest) {
  start({});
  std::vector<socket_t> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(connect_to(port));
    // Every second client sends part of a request line, so 50 connections are silent and 50 are
    // stuck in the middle of a head.
    if (i % 2 == 1) send_text(idle.back(), "GET /sta");
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parse(round_trip(port, request_line("GET", "/status"))).body, "{}");
  }
  // This holds as long as the default cap has room for the 100 idle connections and the one being
  // served, and the default deadline outlasts the loops. Lowering either default can break it.
  for (socket_t sock : idle) EXPECT_FALSE(has_data_within(sock, 0)) << "an idle client was answered or closed";
  for (socket_t sock : idle) close_client(sock);
}

// --- taken ports --------------------------------------------------------------

std::string address_in_use_text() {
#ifdef _WIN32
  // Winsock's own code, with the system's text for it.
  return std::system_category().message(WSAEADDRINUSE) + " (os error " + std::to_string(WSAEADDRINUSE) + ")";
#else
  // Takes the message from the running system, so the expected text follows the platform's wording
  // and error number.
  return std::generic_category().message(EADDRINUSE) + " (os error " + std::to_string(EADDRINUSE) + ")";
#endif
}

TEST(StatusEndpointPort, APortAnotherEndpointListensOnIsRefusedWithTheSystemsReason) {
  auto first = StatusEndpoint::start([] { return std::string("{}"); }, "127.0.0.1", 0);
  ASSERT_TRUE(first.ok()) << first.error();
  // The first endpoint is still alive and listening, so its port really is taken at this moment.
  auto second = StatusEndpoint::start([] { return std::string("{}"); }, "127.0.0.1", first.value()->port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), address_in_use_text());
#ifdef __linux__
  // Spells out the result for Linux, so that a mistake shared by the endpoint and
  // address_in_use_text would still be noticed.
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");
#endif
}

#ifndef _WIN32
// Another program that shares its port with anyone who asks still keeps it.
TEST(StatusEndpointPort, APortHeldWithPortSharingIsStillTaken) {
  const socket_t holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
  // The port stays 0 from the initialisation, so bind picks a free one and getsockname reads it
  // back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

  // On Linux two sockets that both set SO_REUSEPORT can listen on the same port under one user. An
  // endpoint that asked for sharing could therefore start here and split the connections with the
  // holder.
  auto taken = StatusEndpoint::start([] { return std::string("{}"); }, "127.0.0.1", ntohs(address.sin_port));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), address_in_use_text());
  ::close(holder);
}
#endif

// --- the endpoint over a real service -------------------------------------------

class ServiceEndpoint : public testing::ServiceFixture {};

TEST_F(ServiceEndpoint, ListeningSetsTheAddressAndServesTheServicesDocument) {
  Service& s = start();
  std::unique_ptr<StatusEndpoint> endpoint = start_status_endpoint(s, 0);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(s.get_snapshot().endpointStatus, "http://127.0.0.1:" + std::to_string(endpoint->port()) + "/status");

  const ParsedResponse locked = parse(round_trip(endpoint->port(), request_line("GET", "/status")));
  // The expected text is built from the snapshot by the same functions and compared byte for byte,
  // so nothing in the document may change between the request and this line. The version literal
  // has to follow the program's version.
  EXPECT_EQ(locked.body, write_json(status_document(s.get_snapshot(), "0.4.0"), -1));
  // The commas and braces in these fragments fix the order of the keys as well: exerciseReps comes
  // right after cycleReps, and version ends the document.
  EXPECT_THAT(locked.body, HasSubstr(R"("cycleReps":0,"exerciseReps":{},)"));
  EXPECT_THAT(locked.body, HasSubstr(R"("locked":true,)"));
  EXPECT_THAT(locked.body, HasSubstr(R"(,"version":"0.4.0"})"));

  ASSERT_TRUE(s.emergency_unlock(kEmergencySentence).ok());
  const ParsedResponse unlocked = parse(round_trip(endpoint->port(), request_line("GET", "/health")));
  // The state changed between the two requests, so a document kept from the first one would still
  // say locked.
  EXPECT_THAT(unlocked.body, HasSubstr(R"("locked":false,)"));
}

TEST_F(ServiceEndpoint, AStalledClientDoesNotHoldTheServiceLock) {
  Service& s = start();
  std::unique_ptr<StatusEndpoint> endpoint = start_status_endpoint(s, 0);
  ASSERT_NE(endpoint, nullptr);
  const socket_t stalled = connect_to(endpoint->port());
  send_text(stalled, "GET /status HTTP/1.1\r\n");
  // Commands still run while the only worker waits for the rest of the request.
  EXPECT_TRUE(s.lock_now().ok());
  EXPECT_TRUE(s.emergency_unlock(kEmergencySentence).ok());
  send_text(stalled, "\r\n");
  // The unlock came after the connection and the first line of the request, so "locked":false
  // shows that the document is built once the head is complete and not before.
  EXPECT_THAT(parse(read_to_end(stalled)).body, HasSubstr(R"("locked":false,)"));
  close_client(stalled);
}

TEST_F(ServiceEndpoint, ATakenPortLeavesTheReasonInTheEndpointStatus) {
  Service& s = start();
  auto holder = StatusEndpoint::start([] { return std::string("{}"); }, "127.0.0.1", 0);
  ASSERT_TRUE(holder.ok());
  std::unique_ptr<StatusEndpoint> endpoint = start_status_endpoint(s, holder.value()->port());
  // A failed start yields a null pointer instead of an error value; the reason reaches the user
  // through the snapshot, with the system's text after a fixed prefix.
  EXPECT_EQ(endpoint, nullptr);
  EXPECT_EQ(s.get_snapshot().endpointStatus, "Status endpoint unavailable: " + address_in_use_text());
}

}  // namespace
}  // namespace kinetta
