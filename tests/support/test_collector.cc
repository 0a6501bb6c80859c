#include "support/test_collector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fds.h"
#include "base/io.h"
#include "endpoint/descriptor_writer.h"
#include "support/socket_address.h"
#include "wire/coding.h"

namespace hook::testing {
namespace {

constexpr std::size_t kPrefixBytes = wire::kLengthPrefixBytes;

// The peer has closed its end (unread data may still be queued).
#ifdef POLLRDHUP
constexpr short kHangUp = POLLRDHUP;
#else
constexpr short kHangUp = POLLHUP;
#endif

std::size_t frame_length(std::string_view prefix) { return wire::decode_length(prefix.data()); }

bool send_all(int fd, std::string_view bytes) { return hook::send_all(fd, bytes, MSG_NOSIGNAL).ok(); }

}  // namespace

TestCollector::TestCollector(CollectorOptions options) : options_(std::move(options)) {
  if (options_.directory.empty()) {
    own_directory_ = std::make_unique<PrivateDirectory>();
    directory_ = own_directory_->path();
  } else {
    directory_ = options_.directory;
  }
  socket_path_ = options_.socket_path.empty() ? directory_ + "/collector.sock" : options_.socket_path;
  endpoint_path_ = directory_ + "/endpoint.json";

  sockaddr_un address{};
  if (!fill_address(socket_path_, address)) {
    ADD_FAILURE() << "socket path too long to bind: " << socket_path_;
    return;
  }
  listener_ = unix_stream_socket(/*nonblocking=*/true);
  ::unlink(socket_path_.c_str());
  if (!listener_.valid() ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    ADD_FAILURE() << "listen on " << socket_path_ << ": " << std::strerror(errno);
    return;
  }

  auto descriptor = endpoint::own_endpoint_descriptor(directory_, socket_path_, options_.collector_epoch);
  if (!descriptor) {
    ADD_FAILURE() << "describe collector: " << to_string(descriptor.error());
    return;
  }
  descriptor_ = std::move(descriptor).value();
  const auto written =
      endpoint::write_descriptor_file(endpoint_path_, endpoint::format_endpoint_descriptor(descriptor_));
  EXPECT_TRUE(written.ok()) << "write descriptor " << endpoint_path_;

  auto stop = cloexec_pipe();
  if (!stop.valid()) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  stop_read_ = std::move(stop.first);
  stop_write_ = std::move(stop.second);
  thread_ = std::thread(&TestCollector::serve, this);
}

TestCollector::~TestCollector() {
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!::write(stop_write_.get(), &byte, 1);
    thread_.join();
  }
  if (listener_.valid()) ::unlink(socket_path_.c_str());
}

void TestCollector::write_descriptor(const endpoint::EndpointDescriptor& descriptor, mode_t mode) const {
  write_file(endpoint_path_, endpoint::format_endpoint_descriptor(descriptor), mode);
}

void TestCollector::write_descriptor_text(std::string_view text, mode_t mode) const {
  write_file(endpoint_path_, text, mode);
}

std::size_t TestCollector::connection_count() const {
  if (options_.accept == Accept::Never) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The thread accepts and counts under the lock, so a connection is
    // either still pending here or already counted.
    pollfd pending{listener_.get(), POLLIN, 0};
    const bool waiting = ::poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) != 0;
    if (!waiting || std::chrono::steady_clock::now() > deadline) return connections_.size();
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

bool TestCollector::wait_for_ended_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t ended = 0;
    for (const auto& connection : connections_) ended += connection.ended ? 1 : 0;
    return ended >= count;
  });
}

std::vector<std::string> TestCollector::frames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& connection : connections_) {
    const std::string_view bytes = connection.bytes;
    if (bytes.size() < kPrefixBytes) continue;
    const std::size_t length = frame_length(bytes);
    if (bytes.size() - kPrefixBytes < length) continue;
    result.emplace_back(bytes.substr(kPrefixBytes, length));
  }
  return result;
}

std::vector<std::string> TestCollector::received() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& connection : connections_) result.push_back(connection.bytes);
  return result;
}

std::vector<LateAnswer> TestCollector::late_answers() const {
  std::lock_guard lock(mutex_);
  std::vector<LateAnswer> result;
  for (const auto& connection : connections_) result.push_back(connection.late_answer);
  return result;
}

void TestCollector::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (options_.accept == Accept::Never) fds[0].fd = -1;  // poll ignores it
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd connection;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      connection = accept_connection(listener_.get());
      if (!connection.valid()) continue;
      connections_.emplace_back();
      index = connections_.size() - 1;
    }
    changed_.notify_all();
    serve_connection(std::move(connection), index);
  }
}

void TestCollector::serve_connection(UniqueFd connection, std::size_t index) {
  switch (options_.accept) {
    case Accept::ReadFrame:
      if (read_frame(connection.get(), index)) answer(connection, index);
      break;
    case Accept::CloseMidFrame:
      (void)read_up_to(connection.get(), index, options_.mid_frame_bytes);
      connection.reset();
      break;
    case Accept::CloseAtOnce:
      // Closing before the peer writes makes its writes fail (a broken pipe).
      connection.reset();
      break;
    case Accept::NeverRead:
      // Everything the peer writes stays queued until it has gone; only
      // then is it read, for the test to see what had been sent.
      wait_until_frame_queued(connection.get());
      wait_for_hang_up(connection.get(), -1);
      break;
    case Accept::Never:  // never gets a connection to serve
      break;
  }
  if (connection.valid()) record_until_closed(connection.get(), index);
  connection.reset();
  {
    std::lock_guard lock(mutex_);
    connections_[index].ended = true;
  }
  changed_.notify_all();
}

// Reads the length prefix and the text it announces; false when the peer
// closed first or the collector is stopping.
bool TestCollector::read_frame(int fd, std::size_t index) {
  if (!read_up_to(fd, index, kPrefixBytes)) return false;
  std::string prefix;
  {
    std::lock_guard lock(mutex_);
    prefix = connections_[index].bytes.substr(0, kPrefixBytes);
  }
  if (!read_up_to(fd, index, kPrefixBytes + frame_length(prefix))) return false;
  if (options_.on_frame) options_.on_frame(fd);
  return true;
}

void TestCollector::answer(UniqueFd& connection, std::size_t index) {
  const char byte = static_cast<char>(options_.ack_byte);
  switch (options_.reply) {
    case Reply::AcknowledgeOneByte: send_all(connection.get(), std::string_view(&byte, 1)); break;
    case Reply::AcknowledgeSeveral: send_all(connection.get(), kSeveralBytesAnswer); break;
    case Reply::AcknowledgeLate: answer_late(connection.get(), index); break;
    case Reply::CloseWithoutAnswer: connection.reset(); break;
    case Reply::NeverAnswer:  // what arrives is recorded until the peer closes
      break;
  }
}

void TestCollector::answer_late(int fd, std::size_t index) {
  LateAnswer answer = LateAnswer::PeerGone;
  if (!wait_for_hang_up(fd, static_cast<int>(options_.ack_delay.count()))) {
    const char byte = static_cast<char>(options_.ack_byte);
    if (send_all(fd, std::string_view(&byte, 1))) answer = LateAnswer::Sent;
  }
  {
    std::lock_guard lock(mutex_);
    connections_[index].late_answer = answer;
  }
  changed_.notify_all();
}

// Under NeverRead: waits, without taking a byte, until a whole frame is
// queued on `fd` (then reports it through on_frame), the peer has closed, or
// the collector is stopping.
void TestCollector::wait_until_frame_queued(int fd) {
  if (!options_.on_frame) return;
  std::string queued(kPrefixBytes + 0x10000, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd, queued.data(), queued.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    const auto have = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    if (have >= kPrefixBytes && have >= kPrefixBytes + frame_length(queued)) {
      options_.on_frame(fd);
      return;
    }
    // With part of the frame queued, readability says nothing new: look
    // again in a millisecond unless the peer hangs up first.
    const bool partial = have > 0;
    pollfd fds[2] = {{fd, static_cast<short>(partial ? kHangUp : (POLLIN | kHangUp)), 0},
                     {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, partial ? 1 : -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0 || (fds[0].revents & (kHangUp | POLLHUP | POLLERR)) != 0) return;
  }
}

// Records whatever arrives until the peer closes or the collector stops.
void TestCollector::record_until_closed(int fd, std::size_t index) {
  while (read_some(fd, index, 4096)) {}
}

std::size_t TestCollector::received_count(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return connections_[index].bytes.size();
}

// Reads until `wanted` bytes of this connection are recorded, at the pace
// the options set; false when the peer closed first or the collector is
// stopping.
bool TestCollector::read_up_to(int fd, std::size_t index, std::size_t wanted) {
  while (received_count(index) < wanted) {
    const std::size_t chunk = std::min(options_.read_chunk, wanted - received_count(index));
    if (!read_some(fd, index, chunk)) return false;
    if (options_.read_pause.count() > 0) std::this_thread::sleep_for(options_.read_pause);
  }
  return true;
}

// Reads at most `limit` bytes once; false at end of stream, on error, or
// when the collector is stopping.
bool TestCollector::read_some(int fd, std::size_t index, std::size_t limit) {
  char buffer[4096];
  if (!wait_readable(fd)) return false;
  const ssize_t n = retry_on_interrupt([&] { return ::recv(fd, buffer, std::min(limit, sizeof buffer), 0); });
  if (n <= 0) return false;
  {
    std::lock_guard lock(mutex_);
    connections_[index].bytes.append(buffer, static_cast<std::size_t>(n));
  }
  changed_.notify_all();
  return true;
}

bool TestCollector::wait_readable(int fd) const {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0;
  }
}

// True once the peer has closed its end (unread data may still be queued);
// false when `timeout_ms` passed first (-1: no limit) or the collector is
// stopping.
bool TestCollector::wait_for_hang_up(int fd, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd, kHangUp, 0}, {stop_read_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace hook::testing
