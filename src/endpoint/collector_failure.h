#pragma once

// Why the collector could not be reached or trusted, or the frame not sent.
// Shared by the endpoint and wire subsystems; never leaves the process.

#include <cstdint>

namespace hook::endpoint {

enum class CollectorFailure : std::uint8_t {
  Io = 1,         // opening/reading the descriptor; creating, connecting or timing the socket; a send
  Untrusted = 2,  // descriptor values or the peer process do not match our situation
  Unsafe = 3,     // location, type, owner, permission or size test failed
  Malformed = 4,  // descriptor text is not a well-formed descriptor
  TooLarge = 5,   // descriptor grew past its limit, or the envelope exceeds the frame limit
};

constexpr const char* to_string(CollectorFailure failure) {
  switch (failure) {
    case CollectorFailure::Io: return "Io";
    case CollectorFailure::Untrusted: return "Untrusted";
    case CollectorFailure::Unsafe: return "Unsafe";
    case CollectorFailure::Malformed: return "Malformed";
    case CollectorFailure::TooLarge: return "TooLarge";
  }
  return "?";
}

}  // namespace hook::endpoint
