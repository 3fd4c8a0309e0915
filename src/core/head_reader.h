// Reads the request heads of many connections at once for the status
// endpoint, so that a client that is slow to send, or sends nothing, never
// holds up the one thread that answers. Each connection has a deadline for
// its whole request head, and the number of open connections is capped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "socket_io.h"
#include "status_endpoint.h"

namespace kinetta {

// A connection whose request can be answered: its bytes so far, which hold
// the whole head or all the client sent before it stopped.
struct ReadyRequest {
  net::Socket sock = net::kNoSocket;
  std::string bytes;
};

class HeadReader {
 public:
  // Tells whether a request can be answered from `bytes` alone, which end
  // with the request's first line: the HTTP layer refuses some first lines
  // without reading further.
  using Answerable = std::function<bool(std::string_view bytes)>;
  // Receives every request to answer, on the reader's thread, in the order
  // the requests became ready. The receiver owns the socket until it hands
  // it back with answered().
  using Ready = std::function<void(ReadyRequest)>;

  // Takes over `listener` (bound, listening, non-blocking) and starts reading.
  // Fails only when the thread's wake-up signal cannot be made.
  static Result<std::unique_ptr<HeadReader>> start(net::Socket listener, EndpointLimits limits, Answerable answerable,
                                                   Ready ready);
  // Stops reading and closes every connection it still holds.
  ~HeadReader();
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // A connection whose answer has been sent (or that got none): the reader
  // drains what the client still sends for a moment and then closes it, so
  // that unread request bytes do not turn the close into a reset that could
  // destroy the answer on its way. Safe to call from any thread.
  void answered(net::Socket sock);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Connection {
    enum class Stage { Reading, Answering, Closing };
    net::Socket sock = net::kNoSocket;
    Stage stage = Stage::Reading;
    TimePoint deadline;  // Reading: for the whole head; Closing: end of the drain
    TimePoint drain_until;  // Closing: the drain's end however steadily bytes come
    std::string bytes;
    std::size_t line_start = 0;   // where the line being received begins
    std::size_t search_from = 0;  // where the search for its end goes on
    std::size_t first_line_end = 0;
    bool first_line_asked = false;
    std::size_t drained = 0;
  };

  HeadReader(net::Socket listener, EndpointLimits limits, Answerable answerable, Ready ready);
  void run();
  void take_answered();
  void accept_waiting();
  bool make_room();
  // False once the connection is closed or handed over.
  bool read_head(Connection& connection);
  bool drain(Connection& connection);
  bool head_is_ready(Connection& connection);
  void hand_over(Connection& connection);
  void start_closing(Connection& connection);
  void close_expired();
  int poll_timeout_ms() const;

  net::Socket listener_;
  EndpointLimits limits_;
  Answerable answerable_;
  Ready ready_;
  net::WakeSignal wake_;
  TimePoint accept_paused_until_{};
  // Reader thread only. In the order of acceptance, so the first one of a
  // stage is the oldest.
  std::vector<Connection> connections_;

  std::mutex mutex_;  // guards the two members below
  std::vector<net::Socket> answered_;
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace kinetta
