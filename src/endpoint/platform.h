#pragma once

// The few operating-system facts the endpoint needs that differ between
// platforms: who is at the far end of a connected socket, and when a process
// started; and the endpoint's stream socket, prepared the way each platform
// allows (base/descriptors.h).
//
// Start times ("started_at") are microseconds in the unit the platform's
// process table gives, the same number for the collector writing its own
// descriptor and for the adapter asking about its peer:
// - macOS: process start since the Unix epoch, whole seconds x 1,000,000 plus
//   microseconds (proc_pidinfo PROC_PIDTBSDINFO).
// - Linux: starttime of /proc/PID/stat (clock ticks since boot) x 1,000,000 /
//   CLK_TCK, multiplied before dividing; microseconds since boot.

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/collector_failure.h"
#include "base/descriptors.h"
#include "base/detail.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace hook::endpoint {

struct PeerIdentity {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::uint32_t uid = 0;
};

// An unconnected Unix-domain stream socket that is not inherited by programs
// the process starts and, where the platform offers it per socket, never
// raises SIGPIPE on a write to a closed peer (elsewhere the process ignores
// SIGPIPE and writers pass MSG_NOSIGNAL): unix_stream_socket, as an outcome.
// Failure: Io.
inline Result<UniqueFd, CollectorFailure> open_stream_socket() {
  UniqueFd socket = unix_stream_socket();
  if (!socket.valid())
    return fail(CollectorFailure::Io, describe("cannot create a socket: ", ErrnoText{errno}));
  return socket;
}

// The process at the far end of the connected Unix-domain socket `socket`, as
// the kernel recorded it: it must run as our effective user, have a positive
// pid, a process-table entry whose user agrees, and a non-zero start time that
// fits 64 bits. Reads operating-system facts only, never the data stream.
// Failure: Untrusted.
Result<PeerIdentity, CollectorFailure> verify_peer(int socket);

// The user the kernel recorded for the far end of the connected Unix-domain
// socket `socket`, with no further check; nullopt when it cannot be read. A
// collector uses it to tell a client of its own user whose process has
// already ended (verify_peer then fails) from a client of another user.
std::optional<std::uint32_t> peer_uid(int socket);

// The start time of process `pid` by the contract above; what a collector
// writes as its own "started_at". Failure: Untrusted.
Result<std::uint64_t, CollectorFailure> process_started_at(std::uint32_t pid);

}  // namespace hook::endpoint
