#include "endpoint/collector_connection.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "endpoint/descriptor_loader.h"
#include "endpoint/platform.h"
#include "endpoint/private_directory.h"

namespace hook::endpoint {
namespace {

constexpr timeval kSocketTimeLimit{0, 100'000};

// The failure with "`context`: " before its detail: which of the three
// things this step examines (descriptor, socket, peer) failed.
Failure<CollectorFailure> within(std::string_view context, Failure<CollectorFailure> failure) {
  failure.detail.within(context);
  return failure;
}

Status<CollectorFailure> require_private_socket_directory(std::string_view socket_path) {
  const auto directory = parent_directory(socket_path);
  if (!directory) {
    return fail(CollectorFailure::Unsafe, describe("the path ", socket_path, " names no directory"));
  }
  return require_private_directory(*directory);
}

// Receive limit first, then send limit; either failing gives Io.
Status<CollectorFailure> set_time_limits(int socket) {
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(socket, SOL_SOCKET, option, &kSocketTimeLimit, sizeof kSocketTimeLimit) != 0) {
      return fail(CollectorFailure::Io, describe("setting the 100 ms time limits: ", ErrnoText{errno}));
    }
  }
  return {};
}

Failure<CollectorFailure> not_the_owner(const char* field, std::uint64_t in_descriptor,
                                        std::uint64_t at_socket) {
  return fail(CollectorFailure::Untrusted, describe(field, " differs: the descriptor says ", in_descriptor,
                                                    ", the process at the socket has ", at_socket));
}

// The peer must be the descriptor's owner process, as the same user.
Status<CollectorFailure> require_owner(const PeerIdentity& peer, const EndpointDescriptor& descriptor) {
  if (peer.pid != descriptor.owner.pid) return not_the_owner("pid", descriptor.owner.pid, peer.pid);
  if (peer.started_at != descriptor.owner.started_at) {
    return not_the_owner("started_at", descriptor.owner.started_at, peer.started_at);
  }
  if (peer.uid != descriptor.owner_uid) return not_the_owner("owner_uid", descriptor.owner_uid, peer.uid);
  return {};
}

}  // namespace

Result<SocketAddress, CollectorFailure> make_socket_address(std::string_view path) {
  SocketAddress result{};
  static_assert(sizeof result.address.sun_path > kMaxSocketPathBytes);
  // Both refusals are Io by the adapter's contract; the detail names a NUL
  // byte for what it is, a malformed path.
  if (path.size() > kMaxSocketPathBytes) {
    return fail(CollectorFailure::Io,
                describe("path ", path, " has ", path.size(), " bytes, more than ", kMaxSocketPathBytes));
  }
  if (path.find('\0') != std::string_view::npos) {
    return fail(CollectorFailure::Io, describe("the path is malformed: it holds a NUL byte"));
  }
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

Result<CollectorLink, CollectorFailure> connect_collector(std::string_view endpoint_path) {
  auto descriptor = load_endpoint_descriptor(endpoint_path);
  if (!descriptor) return within("descriptor", std::move(descriptor).failure());
  const std::string_view socket_path = descriptor->socket_path;
  if (auto directory = require_private_socket_directory(socket_path); !directory) {
    return within("socket", std::move(directory).failure());
  }

  auto socket = open_stream_socket();
  if (!socket) return within("socket", std::move(socket).failure());
  auto address = make_socket_address(socket_path);
  if (!address) return within("socket", std::move(address).failure());
  // One attempt, also when a signal interrupts it: the next hook event tries
  // again from the start.
  if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    return fail(CollectorFailure::Io,
                describe("socket: cannot connect to ", socket_path, ": ", ErrnoText{errno}));
  }
  if (auto limits = set_time_limits(socket->get()); !limits)
    return within("socket", std::move(limits).failure());

  auto peer = verify_peer(socket->get());
  if (!peer) return fail(CollectorFailure::Untrusted, Detail(peer.detail()).within("peer"));
  if (auto owner = require_owner(peer.value(), descriptor.value()); !owner) {
    return within("peer", std::move(owner).failure());
  }
  return CollectorLink{std::move(descriptor).value(), std::move(socket).value()};
}

}  // namespace hook::endpoint
