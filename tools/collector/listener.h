#pragma once

// The collector's listening Unix-domain socket. A collector that was killed
// leaves its socket file behind; a new one replaces such a stale file, but
// never one on which another collector still answers, and never a file of
// another kind.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace hook::collector {

enum class ListenError : std::uint8_t {
  BadPath,     // longer than an adapter connects to, or holding a NUL byte
  InUse,       // a live collector answers on the path
  NotASocket,  // something other than a socket lies at the path
  Unlink,      // a stale socket file could not be removed
  Socket,      // the socket could not be created or prepared
  Bind,
  Listen,
};

const char* message(ListenError error);
const char* to_string(ListenError error);

// A nonblocking, close-on-exec socket bound to `path` with mode 0600 and
// listening, after removing a stale socket file left there. Call it only
// while holding the directory's instance lock.
Result<UniqueFd, ListenError> listen_at(const std::string& path);

}  // namespace hook::collector
