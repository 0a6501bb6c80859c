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

// What the byte after a backslash makes of the escape, for measuring: the
// short escapes whose byte the writer escapes again (two bytes either way),
// the solidus (written unescaped), \u (decoded to know), or none at all.
enum class EscapeKind : std::uint8_t { Invalid, SameLength, Solidus, Unicode };
inline constexpr std::array<EscapeKind, 256> kEscapeKinds = [] {
  std::array<EscapeKind, 256> kinds{};
  for (unsigned char c : {'"', '\\', 'b', 'f', 'n', 'r', 't'}) kinds[c] = EscapeKind::SameLength;
  kinds['/'] = EscapeKind::Solidus;
  kinds['u'] = EscapeKind::Unicode;
  return kinds;
}();

}  // namespace hook::json
