#pragma once

// The file that --output names. Envelopes are private, so the collector
// writes them only to a file that is plainly the user's own: where another
// user can create files (a shared directory without link protection), they
// could otherwise plant a symbolic link that sends the envelopes into one of
// the user's other files, a file of their own that they can read, or a FIFO
// that hangs the collector before it ever listens.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace hook::collector {

enum class OutputFileError : std::uint8_t {
  CannotOpen,    // missing and could not be created, or could not be opened
  SymbolicLink,  // the path is a symbolic link
  NotRegular,    // a FIFO, device, socket or directory
  NotOwned,      // a file of another user
  OpenToOthers,  // group or others may read or write it
  HardLinked,    // it has more than one name
};

const char* message(OutputFileError error);
const char* to_string(OutputFileError error);

// Opens `path` for appending (and reading), without following a symbolic link and without
// blocking on the open, and accepts only a regular file with one name, owned
// by the effective user, with no read or write bit for group or others. A
// missing file is created exclusively with mode 0600 (whatever the umask).
// The descriptor is blocking, close-on-exec and appends.
Result<UniqueFd, OutputFileError> open_output_file(const std::string& path);

}  // namespace hook::collector
