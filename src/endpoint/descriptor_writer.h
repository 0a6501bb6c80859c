#pragma once

// The collector's side of the descriptor: describing the running process as
// its own collector, the text of a descriptor, and writing it into place.
// Shared by every collector we build, the test collector included, so that
// what they write is exactly what the adapter tests for.

#include <string>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"
#include "endpoint/endpoint_descriptor.h"

namespace hook::endpoint {

// The correct descriptor for this process as the collector listening on
// `socket_path`, to be written into `directory`: the digest of the
// directory's canonical path, our pid and start time, our effective user.
// Unsafe when the directory cannot be canonicalised, Untrusted when our own
// start time cannot be read.
Result<EndpointDescriptor, CollectorFailure> own_endpoint_descriptor(std::string_view directory,
                                                                     std::string socket_path,
                                                                     std::string collector_epoch);

// The descriptor as compact JSON in object form, members in declaration
// order, followed by a line feed.
std::string format_endpoint_descriptor(const EndpointDescriptor& descriptor);

// Replaces the file at `path` with `text` in one step: written under a
// temporary name in the same directory with mode 0600, then renamed, so a
// reader sees the old file or the new one, never a part. Io on failure.
Status<CollectorFailure> write_descriptor_file(std::string_view path, std::string_view text);

}  // namespace hook::endpoint
