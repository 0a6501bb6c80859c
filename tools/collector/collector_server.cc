#include "collector/collector_server.h"

#include "base/outcome_table.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/descriptors.h"
#include "base/io.h"
#include "collector/output_line.h"
#include "collector/whole_lines.h"
#include "endpoint/platform.h"

namespace hook::collector {
namespace {

// Room for one whole frame of the largest size, so an adapter's frame usually
// arrives in a single receive.
constexpr std::size_t kReadChunk = wire::kFrameLimit + kPrefixBytes;

// Receives per readable connection and wakeup.
constexpr int kReadsPerWakeup = 4;

// Connections taken from the backlog per wakeup, so that a flood of
// connections cannot keep the loop from reading the ones it holds.
constexpr int kAcceptsPerWakeup = 64;

// While out of file descriptors with no connection to close, look again this often.
constexpr int kAcceptRetryMs = 100;

}  // namespace

struct CollectorServer::Connection {
  Connection(UniqueFd socket, std::size_t frame_limit, Clock::time_point deadline)
      : fd(std::move(socket)), reader(frame_limit), deadline(deadline) {}
  UniqueFd fd;
  FrameReader reader;
  // Until the frame is complete: when the connection is dropped. Once its
  // acknowledgement is held back: when it is due.
  Clock::time_point deadline;
  bool answer_due = false;  // the frame is handled; only its acknowledgement is waiting
};

namespace {

constexpr std::array<OutcomeText<ServeError>, 3> kServeErrorTexts{{
    {ServeError::Poll, "Poll", "the event loop's poll failed"},
    {ServeError::Output, "Output", "an envelope could not be written to the output"},
    {ServeError::OutputPartial, "OutputPartial",
     "an envelope could not be written to the output, and the part written could not be cut off "
     "(the next start cuts it off)"},
}};
static_assert(in_ordinal_order(kServeErrorTexts));

}  // namespace

const char* to_string(ServeError error) { return outcome_text(kServeErrorTexts, error).name; }
const char* message(ServeError error) { return outcome_text(kServeErrorTexts, error).message; }

CollectorServer::CollectorServer(UniqueFd listener, int output_fd, int stop_fd, ServerLimits limits,
                                 FrameHandling handling)
    : listener_(std::move(listener)),
      output_fd_(output_fd),
      stop_fd_(stop_fd),
      limits_(limits),
      handling_(handling),
      read_buffer_(kReadChunk) {}

CollectorServer::~CollectorServer() = default;

int CollectorServer::poll_timeout_ms(Clock::time_point now) const {
  if (connections_.empty()) return accept_paused_ ? kAcceptRetryMs : -1;
  Clock::time_point earliest = connections_.front()->deadline;
  for (const auto& connection : connections_) earliest = std::min(earliest, connection->deadline);
  if (earliest <= now) return 0;
  // Rounded up, so the loop never wakes just before a deadline and spins.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 60'000));
}

void CollectorServer::accept_pending(Clock::time_point now) {
  for (int round = 0; round < kAcceptsPerWakeup; ++round) {
    UniqueFd socket = accept_connection(listener_.get(), /*nonblocking=*/true);
    if (!socket.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: stop watching the listener (it would stay
      // readable and spin the loop) until a connection closes.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_paused_ = true;
      return;  // EAGAIN: the backlog is empty
    }
    ++counters_.accepted;
    // Only our own user may hand us envelopes: a client of another user
    // (possible only if the directory's or the socket's mode was loosened)
    // gets no answer at all. The same query the adapter makes of us.
    if (!endpoint::verify_peer(socket.get())) {
      // A client of our own user fails the check only when its process has
      // already ended (the kernel still names its pid and user).
      const auto uid = endpoint::peer_uid(socket.get());
      ++(uid && *uid == ::geteuid() ? counters_.vanished : counters_.foreign);
      continue;
    }
    // Every slot taken: the connection open longest without completing a
    // frame makes room. With one frame per connection that is the oldest
    // one, so a client that holds connections open loses them to newcomers
    // instead of keeping every adapter waiting in the backlog.
    if (connections_.size() >= limits_.max_connections) {
      connections_.erase(connections_.begin());
      ++counters_.evicted;
    }
    connections_.push_back(
        std::make_unique<Connection>(std::move(socket), limits_.frame_limit, now + limits_.frame_time_limit));
  }
}

void CollectorServer::acknowledge(const Connection& connection) {
  // Any byte value acknowledges; a client that does not take it has gone.
  const char acknowledgement = 0x06;
  if (send_all(connection.fd.get(), {&acknowledgement, 1}, MSG_NOSIGNAL)) ++counters_.acknowledged;
}

bool CollectorServer::answer(Connection& connection, Clock::time_point now) {
  if (limits_.acknowledgement_delay.count() <= 0) {
    acknowledge(connection);
    return false;
  }
  connection.answer_due = true;
  connection.deadline = now + limits_.acknowledgement_delay;
  return true;
}

bool CollectorServer::handle_frame(Connection& connection, Status<ServeError>& fatal, Clock::time_point now) {
  if (handling_ == FrameHandling::AcknowledgeUnchecked) {
    connection.reader.next();
    return answer(connection, now);
  }
  const auto accepted = make_output_line(connection.reader.frame(), line_);
  connection.reader.next();
  if (!accepted) {
    ++counters_.refused;
    return false;
  }
  if (const auto written = append_whole_line(output_fd_, line_); !written) {
    fatal = fail(written.error() == WholeLineError::CutBackFailed ? ServeError::OutputPartial
                                                                  : ServeError::Output);
    return false;
  }
  ++counters_.recorded;
  // The answer goes out only once the envelope is recorded.
  return answer(connection, now);
}

bool CollectorServer::serve_readable(Connection& connection, Status<ServeError>& fatal,
                                     Clock::time_point now) {
  // Reads until the frame is complete or the socket is drained, but a
  // bounded number of times, so a client that trickles cannot hold the loop.
  for (int round = 0; round < kReadsPerWakeup; ++round) {
    const ssize_t n = retry_on_interrupt(
        [&] { return ::recv(connection.fd.get(), read_buffer_.data(), read_buffer_.size(), 0); });
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
      if (connection.reader.mid_frame()) ++counters_.cut_short;
      return false;
    }
    std::string_view bytes(read_buffer_.data(), static_cast<std::size_t>(n));
    while (!bytes.empty()) {
      bytes.remove_prefix(connection.reader.consume(bytes));
      switch (connection.reader.state()) {
        case FrameReader::State::NeedMore: break;
        case FrameReader::State::FrameReady:
          // One frame per connection, the protocol's own shape: whatever
          // follows it is never read.
          return handle_frame(connection, fatal, now);
        case FrameReader::State::TooLarge: ++counters_.too_large; return false;
      }
    }
  }
  return true;
}

Status<ServeError> CollectorServer::run() {
  auto result = serve_until_stopped();
  // A stopped server holds nothing: its connections and the ones still
  // waiting in the backlog see their end at once.
  connections_.clear();
  listener_.reset();
  return result;
}

Status<ServeError> CollectorServer::serve_until_stopped() {
  std::vector<pollfd> watched;
  for (;;) {
    const bool watch_listener = !accept_paused_;
    watched.clear();
    watched.push_back({stop_fd_, POLLIN, 0});
    watched.push_back({watch_listener ? listener_.get() : -1, POLLIN, 0});
    // A connection whose acknowledgement is held back is not read any more
    // (-1: poll skips it); it is answered when its deadline comes.
    for (const auto& connection : connections_) {
      watched.push_back({connection->answer_due ? -1 : connection->fd.get(), POLLIN, 0});
    }

    const int ready = ::poll(watched.data(), watched.size(), poll_timeout_ms(Clock::now()));
    if (ready < 0 && errno != EINTR) return fail(ServeError::Poll);
    if (ready > 0 && watched[0].revents != 0) return {};

    const Clock::time_point now = Clock::now();
    Status<ServeError> fatal;
    // Only the connections that were polled; accepted ones join next round.
    std::size_t kept = 0;
    const std::size_t polled = connections_.size();
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& connection = *connections_[i];
      const short events = ready > 0 ? watched[i + 2].revents : 0;
      bool keep = true;
      if (events != 0) keep = serve_readable(connection, fatal, now);
      if (!fatal) return fatal;
      if (keep && connection.deadline <= now) {
        if (connection.answer_due) {
          acknowledge(connection);
        } else {
          ++counters_.timed_out;
        }
        keep = false;
      }
      if (keep) {
        if (kept != i) connections_[kept] = std::move(connections_[i]);
        ++kept;
      } else {
        accept_paused_ = false;
      }
    }
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(kept),
                       connections_.begin() + static_cast<std::ptrdiff_t>(polled));
    if (ready > 0 && watched[1].revents != 0) accept_pending(now);
    if (accept_paused_ && connections_.empty() && ready == 0) accept_paused_ = false;
  }
}

}  // namespace hook::collector
