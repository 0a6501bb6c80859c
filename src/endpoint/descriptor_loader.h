#pragma once

// Turns the --endpoint path into a descriptor that has passed every test that
// can be made without touching the socket: the privacy of its directory, the
// type, owner, permissions and size of the file, its JSON form, and the values
// that must match our own situation.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"
#include "endpoint/endpoint_descriptor.h"

namespace hook::endpoint {

inline constexpr std::size_t kMaxDescriptorBytes = 16384;

// `endpoint_path` is used as given (relative to the current directory when
// relative); only its directory is canonicalised, for the namespace test.
// Opens at most one file and leaves none open on any outcome.
//
// Kinds: Unsafe for the directory, the file's metadata and the file type;
// Io when the file cannot be opened or read; TooLarge when it grew past the
// limit while read; Malformed for its text; Untrusted for a schema other
// than 1, a foreign namespace or another owner_uid than our effective user.
Result<EndpointDescriptor, CollectorFailure> load_endpoint_descriptor(std::string_view endpoint_path);

// Reads the open descriptor file `fd` until end of file or one byte past
// kMaxDescriptorBytes, starting with room for `expected_size` + 1 bytes (the
// size its metadata gave) and growing as needed. Io on a read error other
// than an interruption; TooLarge when more than kMaxDescriptorBytes came.
Result<std::string, CollectorFailure> read_descriptor_bytes(int fd, std::size_t expected_size);

}  // namespace hook::endpoint
