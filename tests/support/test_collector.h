#pragma once

// A collector for tests, built on the project's own descriptor code.
//
// TestCollector runs in a background thread of the test process, so the test
// process is the peer its descriptor names. It makes (or takes) a private
// directory, listens on a socket there, writes a correct descriptor for
// itself, and records every byte each connection brings. Connections are
// served one after the other. What it does with a connection is set in two
// steps: `accept` (whether and how far it reads: normally one frame, a
// 4-byte big-endian length and that many bytes), then, for a frame read
// whole, `reply` (how it answers).
//
//   hook::testing::TestCollector collector;             // acknowledges with 0x06
//   ... run something against collector.endpoint_path() ...
//   collector.wait_for_ended_connections(1);
//   EXPECT_EQ(collector.frames().at(0), expected_json);
//
// Its directory is a PrivateDirectory (support/private_directory.h); a
// listener in another process is support/foreign_listener.h.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "endpoint/endpoint_descriptor.h"
#include "support/private_directory.h"

namespace hook::testing {

// What the collector does with each connection it is offered, before any
// frame is read.
enum class Accept : std::uint8_t {
  ReadFrame,      // accepts, reads one frame, then answers as `reply` says
  Never,          // listens but never accepts: connections stay in the backlog
  CloseAtOnce,    // accepts and closes at once, reading nothing
  CloseMidFrame,  // accepts, reads exactly `mid_frame_bytes` bytes, then closes its end
  NeverRead,      // accepts and reads nothing until the peer closes, then records what
                  // was left unread
};

// How the collector answers a frame it has read whole (Accept::ReadFrame).
enum class Reply : std::uint8_t {
  AcknowledgeOneByte,  // sends `ack_byte`
  AcknowledgeSeveral,  // sends kSeveralBytesAnswer
  AcknowledgeLate,     // waits `ack_delay`, then sends `ack_byte` unless the peer has closed
                       // meanwhile
  CloseWithoutAnswer,  // closes its end
  NeverAnswer,         // keeps the connection until the peer closes
};

// What became of a late acknowledgement (Reply::AcknowledgeLate).
enum class LateAnswer : std::uint8_t {
  None,      // no answer was due on this connection (yet)
  Sent,      // the peer was still there when the delay ended, and took the byte
  PeerGone,  // the peer closed the connection before the delay ended
};

// Three bytes, the second a NUL: the length is given, not measured.
inline constexpr std::string_view kSeveralBytesAnswer{"\x06\x00\x15", 3};

struct CollectorOptions {
  Accept accept = Accept::ReadFrame;
  Reply reply = Reply::AcknowledgeOneByte;
  std::uint8_t ack_byte = 0x06;
  std::chrono::milliseconds ack_delay{0};
  // The frame is read `read_chunk` bytes at a time, with `read_pause`
  // between reads; {7, 2 ms} makes a slow reader.
  std::size_t read_chunk = 4096;
  std::chrono::milliseconds read_pause{0};
  std::size_t mid_frame_bytes = 20;
  std::string collector_epoch = "test-epoch";
  // Private directory for the descriptor (and, by default, the socket);
  // empty: a fresh PrivateDirectory owned by the collector.
  std::string directory{};
  // Empty: directory + "/collector.sock". Its directory must exist.
  std::string socket_path{};
  // Called on the serving thread with the connection's socket as soon as a
  // whole frame has arrived on it (read, or under NeverRead still queued),
  // before any answer: the peer has written its frame and not yet had an
  // answer, so an adapter is now waiting on this connection and nothing else.
  std::function<void(int connection)> on_frame{};
};

class TestCollector {
 public:
  explicit TestCollector(CollectorOptions options = {});
  ~TestCollector();  // stops the thread, closes every socket, removes its socket file
  TestCollector(const TestCollector&) = delete;
  TestCollector& operator=(const TestCollector&) = delete;

  const std::string& directory() const { return directory_; }
  const std::string& socket_path() const { return socket_path_; }
  // directory() + "/endpoint.json", holding descriptor() with mode 0600.
  const std::string& endpoint_path() const { return endpoint_path_; }
  // The correct descriptor for this collector, as first written.
  const endpoint::EndpointDescriptor& descriptor() const { return descriptor_; }

  // Replaces the descriptor file (at endpoint_path(), mode exactly `mode`).
  void write_descriptor(const endpoint::EndpointDescriptor& descriptor, mode_t mode = 0600) const;
  void write_descriptor_text(std::string_view text, mode_t mode = 0600) const;

  // Connections accepted so far. A connection still waiting in the backlog
  // is accepted and counted first (waiting up to 5 s for the serving thread),
  // so 0 proves that nobody connected. Always 0 under Accept::Never.
  std::size_t connection_count() const;

  // Waits until `count` accepted connections have ended (the peer closed,
  // or the collector closed after its answer). False on timeout.
  bool wait_for_ended_connections(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The payload of the first complete frame of each connection that sent one
  // (the protocol has one frame per connection), in order.
  std::vector<std::string> frames() const;
  // Every byte received, per accepted connection, prefixes included.
  std::vector<std::string> received() const;
  // Per accepted connection, what became of a late acknowledgement.
  std::vector<LateAnswer> late_answers() const;

 private:
  struct Connection {
    std::string bytes;
    bool ended = false;
    LateAnswer late_answer = LateAnswer::None;
  };

  void serve();
  void serve_connection(UniqueFd connection, std::size_t index);
  bool read_frame(int fd, std::size_t index);
  bool read_up_to(int fd, std::size_t index, std::size_t wanted);
  bool read_some(int fd, std::size_t index, std::size_t limit);
  void answer(UniqueFd& connection, std::size_t index);
  void answer_late(int fd, std::size_t index);
  void wait_until_frame_queued(int fd);
  void record_until_closed(int fd, std::size_t index);
  std::size_t received_count(std::size_t index) const;
  bool wait_readable(int fd) const;
  bool wait_for_hang_up(int fd, int timeout_ms) const;

  CollectorOptions options_;
  std::unique_ptr<PrivateDirectory> own_directory_;
  std::string directory_;
  std::string socket_path_;
  std::string endpoint_path_;
  endpoint::EndpointDescriptor descriptor_;
  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;

  mutable std::mutex mutex_;  // held by the thread across accept + count
  mutable std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

}  // namespace hook::testing
