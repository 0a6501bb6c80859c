#pragma once

// The endpoint descriptor: the small JSON file in which a collector says where
// it listens and who it is. Written by the collector into a directory private
// to the user, read by the adapter on every run.
//
// Text form: one JSON object with exactly the six members below, in any order,
// or the same six values as a positional array in declaration order; "owner"
// likewise as an object with "pid" and "started_at" or as a two-value array.
// The two records choose their form independently.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"
#include "base/sha256.h"

namespace hook::endpoint {

// Names one process, even after its pid has been reused.
struct NativeProcessIdentity {
  std::uint32_t pid = 0;
  // Process start time in microseconds, as the platform's process table
  // reports it (see platform.h for the per-platform source and epoch).
  std::uint64_t started_at = 0;

  friend bool operator==(const NativeProcessIdentity&, const NativeProcessIdentity&) = default;
};

// Fields in declaration order, which is also the order of the positional form.
// Owns its strings: the buffer the text was read into is released after parsing.
struct EndpointDescriptor {
  std::uint32_t schema_version = 0;  // "schema_version"
  std::string collector_epoch;       // "collector_epoch": opaque, copied to the envelope
  std::string namespace_digest;      // "namespace": directory digest of the file's directory
  NativeProcessIdentity owner;       // "owner": the collector process
  std::uint32_t owner_uid = 0;       // "owner_uid": the user the collector runs as
  std::string socket_path;           // "socket_path": the collector's listening socket

  friend bool operator==(const EndpointDescriptor&, const EndpointDescriptor&) = default;
};

inline constexpr std::uint32_t kDescriptorSchemaVersion = 1;

// Reads descriptor text strictly: exactly the members (unknown, missing and
// repeated members refused), integers as plain non-negative decimal within
// their field's range, strings as well-formed JSON strings, nothing but JSON
// whitespace around the value. Any fault gives Malformed.
//
// Escapes are decoded inside `text`, so its contents are changed.
Result<EndpointDescriptor, CollectorFailure> parse_endpoint_descriptor(std::span<char> text);

// The value a descriptor's "namespace" must hold: SHA-256 of the bytes of the
// canonical absolute path of the directory holding the descriptor, in
// lowercase hexadecimal. Binds a descriptor to its directory, so a copy placed
// elsewhere is refused.
HexDigest directory_digest(std::string_view canonical_directory);

}  // namespace hook::endpoint
