#pragma once

// SIGINT and SIGTERM as a readable file descriptor (the self-pipe): the
// handler only writes one byte to a pipe, and the event loop, which watches
// the pipe's read end, does the actual stopping. SIGPIPE is ignored, so a
// write to a client that has gone fails with an error instead.

#include "base/result.h"
#include "base/unique_fd.h"

namespace hook::collector {

enum class StopSignalError : unsigned char { Pipe, Handler };

const char* message(StopSignalError error);
const char* to_string(StopSignalError error);

// Installs the handlers once per process. The returned descriptor becomes
// readable when a stop signal has arrived.
Result<UniqueFd, StopSignalError> install_stop_signals();

}  // namespace hook::collector
