#include "collector/frame_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "base/io.h"
#include "e2e/adapter_harness.h"
#include "endpoint/collector_connection.h"
#include "endpoint/platform.h"

namespace hook::testing {
namespace {

// A receive that a signal interrupts (the socket's time limit makes the
// kernel report EINTR even for a signal nobody handles, such as a stop and
// continue) is simply made again.
ssize_t receive(int fd, char* byte, int flags) {
  return retry_on_interrupt([&] { return ::recv(fd, byte, 1, flags); });
}

}  // namespace

FrameClient::FrameClient(const std::string& socket_path) {
  auto socket = endpoint::open_stream_socket();
  const auto address = endpoint::make_socket_address(socket_path);
  if (!socket || !address) return;
  const timeval limit{10, 0};
  ::setsockopt(socket->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) {
    fd_ = std::move(socket).value();
  }
}

bool FrameClient::send(std::string_view bytes) { return send_all(fd_.get(), bytes, MSG_NOSIGNAL).ok(); }

bool FrameClient::deliver(std::string_view text) {
  if (!send(frame_of(text)) || !answered()) return false;
  // Nothing more than the one byte.
  char more;
  return receive(fd_.get(), &more, MSG_DONTWAIT) <= 0;
}

bool FrameClient::finish_sending() { return ::shutdown(fd_.get(), SHUT_WR) == 0; }

bool FrameClient::answered() {
  char byte;
  return receive(fd_.get(), &byte, 0) == 1;
}

bool FrameClient::closed_without_answer() {
  char byte;
  const ssize_t n = receive(fd_.get(), &byte, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool FrameClient::still_waiting() {
  char byte;
  return receive(fd_.get(), &byte, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace hook::testing
