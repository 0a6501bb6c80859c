#pragma once

// Deterministic hook-shaped JSON payloads for benchmarks: the members an agent
// sends with a tool event, a nested "tool_input" of many small strings and
// numbers, and a "tool_response" dominated by one large tool-output string
// full of escapes and non-ASCII text.

#include <cstddef>
#include <string>
#include <string_view>

namespace hook::bench {

// A JSON object of exactly `size` bytes (at least 2048), the same for the
// same size on every run.
std::string make_hook_payload(std::size_t size);

// Payloads whose one large string is harder on the reader than the mixed
// tool output above, each a claude-code PostToolUse event of exactly `size`
// bytes (at least 2048) whose "tool_response" holds the text:
//  - "source": a Read of C++ source code (quotes, backslashes, tabs and line
//    feeds escaped every few bytes);
//  - "json": a Bash run that printed JSON, itself escaped into the string
//    (an escape every two to four bytes);
//  - "cjk": a Read of Japanese and Chinese prose (three-byte UTF-8 sequences
//    with few ASCII bytes between them).
// "hook" is make_hook_payload. Empty for an unknown kind.
std::string make_payload(std::string_view kind, std::size_t size);

}  // namespace hook::bench
