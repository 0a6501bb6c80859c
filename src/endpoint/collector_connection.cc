#include "endpoint/collector_connection.h"

#include <sys/time.h>

#include <cstring>

#include "endpoint/descriptor_loader.h"
#include "endpoint/platform.h"
#include "endpoint/private_directory.h"

namespace hook::endpoint {
namespace {

constexpr timeval kSocketTimeLimit{0, 100'000};

Status<CollectorFailure> require_private_socket_directory(std::string_view socket_path) {
  const auto directory = parent_directory(socket_path);
  if (!directory || !require_private_directory(*directory)) return fail(CollectorFailure::Unsafe);
  return {};
}

// Receive limit first, then send limit; either failing gives Io.
Status<CollectorFailure> set_time_limits(int socket) {
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(socket, SOL_SOCKET, option, &kSocketTimeLimit, sizeof kSocketTimeLimit) != 0) {
      return fail(CollectorFailure::Io);
    }
  }
  return {};
}

// The peer must be the descriptor's owner process, as the same user.
Status<CollectorFailure> require_owner(const PeerIdentity& peer,
                                       const EndpointDescriptor& descriptor) {
  if (peer.pid != descriptor.owner.pid || peer.started_at != descriptor.owner.started_at ||
      peer.uid != descriptor.owner_uid) {
    return fail(CollectorFailure::Untrusted);
  }
  return {};
}

}  // namespace

Result<SocketAddress, CollectorFailure> make_socket_address(std::string_view path) {
  SocketAddress result{};
  static_assert(sizeof result.address.sun_path > kMaxSocketPathBytes);
  if (path.size() > kMaxSocketPathBytes || path.find('\0') != std::string_view::npos) {
    return fail(CollectorFailure::Io);
  }
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

Result<CollectorLink, CollectorFailure> connect_collector(std::string_view endpoint_path) {
  auto descriptor = load_endpoint_descriptor(endpoint_path);
  if (!descriptor) return fail(descriptor.error());
  const std::string_view socket_path = descriptor->socket_path;
  if (auto directory = require_private_socket_directory(socket_path); !directory) {
    return fail(directory.error());
  }

  auto socket = open_stream_socket();
  if (!socket) return fail(socket.error());
  const auto address = make_socket_address(socket_path);
  if (!address) return fail(address.error());
  // One attempt, also when a signal interrupts it: the next hook event tries
  // again from the start.
  if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address->address),
                address->length) != 0) {
    return fail(CollectorFailure::Io);
  }
  if (auto limits = set_time_limits(socket->get()); !limits) return fail(limits.error());

  const auto peer = verify_peer(socket->get());
  if (!peer) return fail(CollectorFailure::Untrusted);
  if (auto owner = require_owner(peer.value(), descriptor.value()); !owner) {
    return fail(owner.error());
  }
  return CollectorLink{std::move(descriptor).value(), std::move(socket).value()};
}

}  // namespace hook::endpoint
