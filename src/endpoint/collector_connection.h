#pragma once

// The entry of the endpoint subsystem: from the --endpoint path to a
// connected socket whose peer is exactly the collector the descriptor names.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "endpoint/endpoint_descriptor.h"

namespace hook::endpoint {

// A connected, verified collector socket and the descriptor it was opened
// from. Releasing it closes the socket. The socket is close-on-exec, never
// raises SIGPIPE on this platform's terms (see platform.h), and every single
// send or receive on it gives up after 100 ms without progress. Nothing has
// been written to or read from it.
struct CollectorLink {
  EndpointDescriptor descriptor;
  UniqueFd socket;
};

// Path bytes that fit a Unix-domain address on every platform we serve: the
// smallest path field (104 bytes) less its terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

struct SocketAddress {
  sockaddr_un address;
  socklen_t length;
};

// The address for `path`: refused (Io) when the path holds a NUL byte or
// exceeds kMaxSocketPathBytes.
Result<SocketAddress, CollectorFailure> make_socket_address(std::string_view path);

// Loads and tests the descriptor, tests the socket's directory, connects once
// (no retry), sets the 100 ms receive and send limits and verifies the peer
// against the descriptor's owner. On failure no socket or file stays open.
//
// Kinds: those of load_endpoint_descriptor; Unsafe for the socket's
// directory; Io for creating, addressing, connecting or timing the socket;
// Untrusted when the peer cannot be identified or is not the owner.
Result<CollectorLink, CollectorFailure> connect_collector(std::string_view endpoint_path);

}  // namespace hook::endpoint
