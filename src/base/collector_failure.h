#pragma once

// Why the collector could not be reached or trusted, or the frame not sent:
// the failure kinds of the endpoint and wire layers, which both depend on
// this layer and not on each other. Never leaves the process.

#include <cstdint>

namespace hook {

enum class CollectorFailure : std::uint8_t {
  Io = 1,         // opening/reading the descriptor; creating, connecting or timing the socket; a send
  Untrusted = 2,  // descriptor values or the peer process do not match our situation
  Unsafe = 3,     // location, type, owner, permission or size test failed
  Malformed = 4,  // descriptor text is not a well-formed descriptor
  TooLarge = 5,   // descriptor grew past its limit, or the envelope exceeds the frame limit
};

const char* to_string(CollectorFailure failure);
const char* message(CollectorFailure failure);

}  // namespace hook
