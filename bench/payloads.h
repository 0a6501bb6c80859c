#pragma once

// Deterministic hook-shaped JSON payloads for benchmarks: the members an agent
// sends with a tool event, a nested "tool_input" of many small strings and
// numbers, and a "tool_response" dominated by one large tool-output string
// full of escapes and non-ASCII text.

#include <cstddef>
#include <string>

namespace hook::bench {

// A JSON object of exactly `size` bytes (at least 2048), the same for the
// same size on every run.
std::string make_hook_payload(std::size_t size);

}  // namespace hook::bench
