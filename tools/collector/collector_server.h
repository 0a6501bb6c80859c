#pragma once

// The collector's event loop: one thread, one poll over the listening socket,
// the stop pipe and every open connection. Each connection is nonblocking and
// has its own frame reader and deadline, so a client that sends an oversized
// length, cuts its frame short or sends nothing at all loses only its own
// connection and never holds up the others.
//
// Only clients of the collector's own effective user are served; any other
// is closed unanswered. Each connection carries one frame: the envelope's
// text is written to the output as one line, exactly as received, in a single
// write(2), and cut off again should the write fail part-way; only then is
// the frame acknowledged with one byte (at once, or after a set delay), and
// the connection closed. A frame that is not a JSON object (or holds a raw line
// break) is neither recorded nor acknowledged. When every slot is taken, a
// new connection makes room by closing the one open longest.
//
// For benchmarks the server can instead acknowledge every complete frame at
// once, with no parse, no check and no output (FrameHandling::
// AcknowledgeUnchecked): what an adapter then pays is its own work and the
// bare exchange. The rest (peer check, one frame per connection, length
// limit, deadlines, eviction) is the same in both modes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "collector/frame_reader.h"
#include "wire/envelope.h"

namespace hook::collector {

struct ServerLimits {
  std::size_t frame_limit = wire::kFrameLimit;  // longest envelope text accepted
  // How long a connection may take from its start to the end of its frame
  // before it is dropped.
  std::chrono::milliseconds frame_time_limit{1000};
  // Connections served at once; beyond it each new one closes the oldest.
  std::size_t max_connections = 512;
  // How long a recorded frame waits for its acknowledgement (--ack-delay):
  // 0 answers at once. Other connections are served meanwhile.
  std::chrono::milliseconds acknowledgement_delay{0};
};

enum class FrameHandling : std::uint8_t {
  Record,                // write the envelope as a line, then acknowledge it
  AcknowledgeUnchecked,  // acknowledge the complete frame at once; nothing parsed or written
};

enum class ServeError : std::uint8_t {
  Poll,           // the poll itself failed
  Output,         // an envelope could not be written to the output (nothing of it stayed)
  OutputPartial,  // nor could the part that was written be cut off again
};

const char* message(ServeError error);
const char* to_string(ServeError error);

// What the loop did, for the closing summary and for tests.
struct ServerCounters {
  std::uint64_t accepted = 0;      // connections taken from the backlog
  std::uint64_t recorded = 0;      // frames written to the output
  std::uint64_t acknowledged = 0;  // frames answered: recorded ones, or (unchecked) every complete one
  std::uint64_t refused = 0;       // frames not JSON objects (or with a raw CR or LF)
  std::uint64_t too_large = 0;     // connections that announced a length above the limit
  std::uint64_t cut_short = 0;     // connections closed in the middle of a frame
  std::uint64_t timed_out = 0;     // connections dropped at their deadline
  std::uint64_t foreign = 0;       // clients of another user (or unknown), closed unanswered
  std::uint64_t vanished = 0;      // clients of this user whose process ended before it could be
                                   // checked, closed unanswered
  std::uint64_t evicted = 0;       // connections closed to make room for a newer one
};

class CollectorServer {
 public:
  // Takes the listening socket; writes envelopes to `output_fd` (not owned;
  // unused with FrameHandling::AcknowledgeUnchecked); stops when `stop_fd`
  // (not owned) becomes readable. Dropped connections are only counted: a
  // flood of hostile clients must not fill a log.
  CollectorServer(UniqueFd listener, int output_fd, int stop_fd, ServerLimits limits = {},
                  FrameHandling handling = FrameHandling::Record);
  ~CollectorServer();
  CollectorServer(const CollectorServer&) = delete;
  CollectorServer& operator=(const CollectorServer&) = delete;

  // Serves until the stop descriptor is readable (then succeeds) or the loop
  // cannot go on. Every connection and the listening socket are closed when
  // it returns.
  Status<ServeError> run();

  const ServerCounters& counters() const { return counters_; }

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  Status<ServeError> serve_until_stopped();
  void accept_pending(Clock::time_point now);
  // False when the connection is finished and must be closed.
  bool serve_readable(Connection& connection, Status<ServeError>& fatal, Clock::time_point now);
  // Records and acknowledges the ready frame, or refuses it (unchecked: only
  // acknowledges it). True while its acknowledgement is held back (the
  // connection stays open until it is due); otherwise it is finished.
  bool handle_frame(Connection& connection, Status<ServeError>& fatal, Clock::time_point now);
  // Acknowledges now, or (with a delay) marks the connection to be answered
  // once the delay has passed; true in that case.
  bool answer(Connection& connection, Clock::time_point now);
  void acknowledge(const Connection& connection);
  int poll_timeout_ms(Clock::time_point now) const;

  UniqueFd listener_;
  int output_fd_;
  int stop_fd_;
  ServerLimits limits_;
  FrameHandling handling_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<char> read_buffer_;
  std::string line_;
  bool accept_paused_ = false;  // out of descriptors: wait for a connection to close
  ServerCounters counters_;
};

}  // namespace hook::collector
