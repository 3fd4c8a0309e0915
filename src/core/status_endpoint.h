// The loopback status endpoint: a read-only JSON view of the day's gate for
// other programs on the same machine, served over plain HTTP on 127.0.0.1.
// Portable: the HTTP layer is cpp-httplib, and nothing here names a platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kinetta {

class Service;

inline constexpr std::string_view kStatusEndpointHost = "127.0.0.1";
inline constexpr int kStatusEndpointPort = 17843;
inline constexpr std::string_view kStatusEndpointUnavailable = "Status endpoint unavailable: ";

// The answer to one request, decided from the request line alone.
struct StatusAnswer {
  int status = 0;
  std::string body;
};

// The method is tested first (anything but GET: 405), then the target, which
// must be "/status" or "/health" byte for byte (anything else: 404). The
// document is built only for a 200.
StatusAnswer answer_status_request(std::string_view method, std::string_view target,
                                   const std::function<std::string()>& document);

// The headers every response carries, in the order they are sent.
const std::vector<std::pair<std::string, std::string>>& status_response_headers();

// Rewrites the header block of a complete HTTP response so that the headers
// named in `first` come first, in that order, followed by the others in their
// original order. The status line and the body are kept as they are. A text
// without a complete header block is returned unchanged.
std::string order_response_headers(std::string_view response, const std::vector<std::string>& first);

// How long and how many clients may keep the endpoint busy without asking.
struct EndpointLimits {
  // From the connection's acceptance to the end of its request head; a
  // client not done by then is closed without an answer, however steadily
  // it was sending. As long as the HTTP layer's own read timeout, so that a
  // slow but honest client still gets its answer; the cap below, not this,
  // keeps room for new clients.
  std::chrono::milliseconds headDeadline{5000};
  // Open connections at most; a new one beyond it closes the oldest one
  // that is only being drained after its answer or, failing that, the
  // oldest one still sending its head.
  std::size_t maxConnections = 256;
  // A longer request head is answered as if it ended there (400).
  std::size_t maxHeadBytes = 64 * 1024;
};

// A running endpoint: one thread reads the request heads of every open
// connection at once, and one worker answers the complete ones strictly one
// after another. Destroying it stops both.
class StatusEndpoint {
 public:
  // Binds `host`:`port` (0 picks a free port) and starts serving; `document`
  // is called on the worker for every 200 and must be safe to call there.
  // Failure: the system's reason, e.g. "Address already in use (os error 98)".
  static Result<std::unique_ptr<StatusEndpoint>> start(std::function<std::string()> document,
                                                       std::string_view host, int port,
                                                       EndpointLimits limits = {});

  virtual ~StatusEndpoint() = default;
  virtual int port() const = 0;
};

// Starts the endpoint for the service on 127.0.0.1:`port` and records the
// outcome as the service's endpoint status: the address to read, or
// "Status endpoint unavailable: " and the reason. Returns null on failure;
// start-up goes on either way.
std::unique_ptr<StatusEndpoint> start_status_endpoint(Service& service, int port = kStatusEndpointPort);

}  // namespace kinetta
