#include "head_reader.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kinetta {
namespace {

using Clock = std::chrono::steady_clock;

// After its answer a connection is drained, so that a client still sending
// its request (a large body) reads the answer instead of a reset: while
// bytes keep coming, up to this long without any and this long and this
// much in all.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::chrono::milliseconds kMaxLinger{5000};
constexpr std::size_t kMaxDrained = 16 * 1024 * 1024;
// When the system refuses to accept (no descriptors left), accepting waits
// this long instead of spinning on a listener that stays readable.
constexpr std::chrono::milliseconds kAcceptPause{100};

net::PollEntry entry_for(net::Socket sock) {
  net::PollEntry entry{};
  entry.fd = sock;
  entry.events = net::kReadable;
  return entry;
}

}  // namespace

Result<std::unique_ptr<HeadReader>> HeadReader::start(net::Socket listener, EndpointLimits limits,
                                                      Answerable answerable, Ready ready) {
  std::unique_ptr<HeadReader> reader(new HeadReader(listener, limits, std::move(answerable), std::move(ready)));
  if (!reader->wake_.valid()) {
    const int code = net::last_error();
    net::close_socket(listener);
    reader->listener_ = net::kNoSocket;
    return fail("could not make the endpoint's wake-up socket: " + net::error_text(code));
  }
  reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
  return reader;
}

HeadReader::HeadReader(net::Socket listener, EndpointLimits limits, Answerable answerable, Ready ready)
    : listener_(listener), limits_(limits), answerable_(std::move(answerable)), ready_(std::move(ready)) {}

HeadReader::~HeadReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_.valid()) wake_.raise();
  if (thread_.joinable()) thread_.join();
  if (listener_ != net::kNoSocket) net::close_socket(listener_);
  // Connections still being answered belong to the answerer, which closes
  // them through answered() once the reader is gone.
  for (const Connection& connection : connections_) {
    if (connection.stage != Connection::Stage::Answering) net::close_socket(connection.sock);
  }
  for (net::Socket sock : answered_) net::close_socket(sock);
}

void HeadReader::answered(net::Socket sock) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      answered_.push_back(sock);
      wake_.raise();
      return;
    }
  }
  net::close_socket(sock);
}

void HeadReader::run() {
  std::vector<net::PollEntry> entries;
  std::vector<std::size_t> polled;  // the connection behind each entry after the fixed ones
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    entries.clear();
    polled.clear();
    entries.push_back(entry_for(wake_.socket()));
    const bool accepting = Clock::now() >= accept_paused_until_;
    if (accepting) entries.push_back(entry_for(listener_));
    const std::size_t fixed = entries.size();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].stage == Connection::Stage::Answering) continue;
      entries.push_back(entry_for(connections_[i].sock));
      polled.push_back(i);
    }

    if (net::poll_sockets(entries, poll_timeout_ms()) < 0) {
      // Waiting failed (no memory, say): the endpoint stops reading and
      // nothing else in the program changes.
      return;
    }

    if (entries[0].revents != 0) {
      wake_.clear();
      take_answered();
    }
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (entries[fixed + k].revents == 0) continue;
      Connection& connection = connections_[polled[k]];
      if (connection.stage == Connection::Stage::Reading) {
        (void)read_head(connection);
      } else if (connection.stage == Connection::Stage::Closing) {
        (void)drain(connection);
      }
    }
    close_expired();
    std::erase_if(connections_, [](const Connection& c) { return c.sock == net::kNoSocket; });
    // New connections last, so that the cap counts the ones closed above.
    if (accepting && entries[1].revents != 0) accept_waiting();
  }
}

void HeadReader::take_answered() {
  std::vector<net::Socket> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(answered_);
  }
  for (net::Socket sock : done) {
    const auto found = std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) {
      return c.sock == sock && c.stage == Connection::Stage::Answering;
    });
    if (found == connections_.end()) {
      net::close_socket(sock);
      continue;
    }
    start_closing(*found);
  }
}

void HeadReader::accept_waiting() {
  for (;;) {
    const net::Accepted accepted = net::accept_one(listener_);
    if (accepted.sock == net::kNoSocket) {
      if (accepted.error != 0) accept_paused_until_ = Clock::now() + kAcceptPause;
      return;
    }
    if (!make_room()) {
      // Every open connection is waiting for its answer: the newcomer goes.
      net::close_socket(accepted.sock);
      continue;
    }
    Connection connection;
    connection.sock = accepted.sock;
    connection.deadline = Clock::now() + limits_.headDeadline;
    connections_.push_back(std::move(connection));
    // A client usually sends its request together with the connection:
    // reading now saves a round through the wait.
    (void)read_head(connections_.back());
  }
}

// At the cap the oldest connection that is only being drained goes first,
// then the oldest one still sending its head.
bool HeadReader::make_room() {
  std::erase_if(connections_, [](const Connection& c) { return c.sock == net::kNoSocket; });
  if (connections_.size() < limits_.maxConnections) return true;
  for (Connection::Stage stage : {Connection::Stage::Closing, Connection::Stage::Reading}) {
    const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                     [&](const Connection& c) { return c.stage == stage; });
    if (oldest == connections_.end()) continue;
    net::close_socket(oldest->sock);
    connections_.erase(oldest);
    return true;
  }
  return false;
}

bool HeadReader::read_head(Connection& connection) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const std::size_t room = std::min(buffer.size(), limits_.maxHeadBytes - connection.bytes.size());
    const net::Received got = net::receive_some(connection.sock, buffer.data(), room);
    switch (got.kind) {
      case net::Received::Kind::Data:
        connection.bytes.append(buffer.data(), got.size);
        if (head_is_ready(connection) || connection.bytes.size() >= limits_.maxHeadBytes) {
          // A head that outgrows the limit is answered as if the client had
          // stopped there, which the HTTP layer refuses as a bad request.
          hand_over(connection);
          return false;
        }
        continue;
      case net::Received::Kind::WouldBlock:
        return true;
      case net::Received::Kind::End:
        // The client stopped sending: what it sent is all there is, and the
        // HTTP layer answers it as it stands. Nothing sent, nothing to answer.
        if (connection.bytes.empty()) {
          net::close_socket(connection.sock);
          connection.sock = net::kNoSocket;
        } else {
          hand_over(connection);
        }
        return false;
      case net::Received::Kind::Failed:
        net::close_socket(connection.sock);
        connection.sock = net::kNoSocket;
        return false;
    }
  }
}

// The head ends with the first empty line (CR LF alone) after the request
// line, which is where the HTTP layer stops reading; lines end at LF. A
// head still incomplete is enough when the HTTP layer refuses its first
// line on sight; that is asked once, and only of heads that do not arrive
// whole, which ordinary clients' do.
bool HeadReader::head_is_ready(Connection& connection) {
  const std::string& bytes = connection.bytes;
  for (;;) {
    const std::size_t end = bytes.find('\n', connection.search_from);
    if (end == std::string::npos) break;
    const std::size_t start = connection.line_start;
    connection.line_start = connection.search_from = end + 1;
    if (start == 0) {
      connection.first_line_end = end + 1;
      continue;
    }
    if (end - start == 1 && bytes[start] == '\r') return true;
  }
  connection.search_from = bytes.size();
  if (connection.first_line_end == 0 || connection.first_line_asked) return false;
  connection.first_line_asked = true;
  return answerable_(std::string_view(bytes).substr(0, connection.first_line_end));
}

void HeadReader::hand_over(Connection& connection) {
  connection.stage = Connection::Stage::Answering;
  ReadyRequest request{connection.sock, std::move(connection.bytes)};
  connection.bytes = std::string();
  ready_(std::move(request));
}

void HeadReader::start_closing(Connection& connection) {
  connection.stage = Connection::Stage::Closing;
  const TimePoint now = Clock::now();
  connection.deadline = now + kLinger;
  connection.drain_until = now + kMaxLinger;
  connection.drained = 0;
}

bool HeadReader::drain(Connection& connection) {
  std::array<char, 4096> sink{};
  for (;;) {
    const net::Received got = net::receive_some(connection.sock, sink.data(), sink.size());
    if (got.kind == net::Received::Kind::WouldBlock) return true;
    if (got.kind == net::Received::Kind::Data) {
      connection.drained += got.size;
      connection.deadline = std::min(Clock::now() + kLinger, connection.drain_until);
      if (connection.drained < kMaxDrained) continue;
    }
    net::close_socket(connection.sock);
    connection.sock = net::kNoSocket;
    return false;
  }
}

// A head not complete by its deadline is not waited for any longer, however
// steadily it trickles in: the connection is closed without an answer.
void HeadReader::close_expired() {
  const TimePoint now = Clock::now();
  for (Connection& connection : connections_) {
    if (connection.sock == net::kNoSocket || connection.stage == Connection::Stage::Answering) continue;
    if (now < connection.deadline) continue;
    net::close_socket(connection.sock);
    connection.sock = net::kNoSocket;
  }
}

int HeadReader::poll_timeout_ms() const {
  std::optional<TimePoint> next;
  if (Clock::now() < accept_paused_until_) next = accept_paused_until_;
  for (const Connection& connection : connections_) {
    if (connection.stage == Connection::Stage::Answering) continue;
    if (!next || connection.deadline < *next) next = connection.deadline;
  }
  if (!next) return -1;  // nothing to time: sleep until something happens
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace kinetta
