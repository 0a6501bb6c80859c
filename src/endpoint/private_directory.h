#pragma once

// Where a file lies and whether that place is private to us: the tests made
// on the descriptor's directory and on the socket's directory.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"

namespace hook::endpoint {

// The directory holding the last component of `path`. Components are
// separated by one or more "/", a trailing "/" is ignored, and "." components
// are dropped except a leading one of a relative path; then the last component
// is removed. nullopt when nothing is left to remove (empty path, the root
// alone). A bare file name gives the empty path, which no directory test
// passes; "./name" gives ".".
std::optional<std::string> parent_directory(std::string_view path);

// Succeeds when `path` itself (a final symbolic link not followed) is a
// directory, owned by the effective user, with no permission bit for group or
// others. Links in the components above are followed. Anything else, a path
// that cannot be examined included, gives Unsafe.
Status<CollectorFailure> require_private_directory(std::string_view path);

// The checks a private file and a private directory share, on what lstat or
// fstat said of `path`: no permission bit for group or others, owned by the
// effective user. `what` starts the detail ("file ", "directory ").
Status<CollectorFailure> require_ours_alone(std::string_view what, std::string_view path,
                                            const struct stat& info);

// The bytes of `path` as a C string, or nullopt when it holds a NUL byte and so
// cannot name the file it spells.
std::optional<std::string> c_path(std::string_view path);

// Words for details: what kind of file `mode` names.
const char* file_type_name(std::uint32_t mode);

}  // namespace hook::endpoint
