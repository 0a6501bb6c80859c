#pragma once

// What the reader needs to read a string's escapes: hex digits, UTF-8
// encoding of a decoded code point, and what the byte after a backslash
// makes of an escape when only its compact length is wanted.

#include <array>
#include <cstdint>

namespace hook::json {

// The value of a hex digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `code_point` (at most U+10FFFF, no surrogate) as UTF-8 at `out`;
// returns the end of what it wrote.
char* put_utf8(char* out, std::uint32_t code_point);

// What the byte after a backslash makes of the escape's length, for
// measuring: the short escapes whose byte the writer escapes again stay two
// bytes (0), the solidus is written unescaped (one byte shorter, -1); \u
// must be decoded to know, and any other byte is no escape at all
// (kNotShortEscape, positive, for both).
inline constexpr std::int8_t kNotShortEscape = 1;
inline constexpr std::array<std::int8_t, 256> kShortEscapeGrowth = [] {
  std::array<std::int8_t, 256> growth{};
  growth.fill(kNotShortEscape);
  for (unsigned char c : {'"', '\\', 'b', 'f', 'n', 'r', 't'}) growth[c] = 0;
  growth['/'] = -1;
  return growth;
}();

}  // namespace hook::json
