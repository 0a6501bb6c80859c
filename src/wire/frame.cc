#include "wire/frame.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hook::wire {
namespace {

using endpoint::CollectorFailure;

// Linux has no per-socket switch against SIGPIPE; the flag keeps a write to
// a collector that went away an error instead of a signal (the process also
// ignores SIGPIPE). On macOS the socket itself carries SO_NOSIGPIPE.
#if defined(__linux__)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Writes all `size` bytes with as many sends as the peer needs.
Status<CollectorFailure> send_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, kSendFlags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return fail(CollectorFailure::Io);
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return {};
}

std::array<char, 4> length_prefix(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

}  // namespace

Status<CollectorFailure> send_envelope(int socket, const Envelope& envelope) {
  std::string text;
  if (auto encoded = encode_envelope(envelope, text); !encoded) return encoded;
  // Prefix and text are two separate send loops, never one combined write.
  const auto prefix = length_prefix(static_cast<std::uint32_t>(text.size()));
  if (auto sent = send_all(socket, prefix.data(), prefix.size()); !sent) return sent;
  return send_all(socket, text.data(), text.size());
}

bool await_acknowledgement(int socket) {
  char byte = 0;
  for (;;) {
    const ssize_t received = ::recv(socket, &byte, 1, 0);
    if (received < 0 && errno == EINTR) continue;
    return received == 1;
  }
}

}  // namespace hook::wire
