#pragma once

// UTF-8 well-formedness (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace hook::json {

// Length of the well-formed sequence starting at bytes[0] (1 to 4), or 0 when
// the bytes there do not begin one. `bytes` must not be empty.
std::size_t utf8_sequence_length(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the run of well-formed multi-byte sequences that starts at `p`:
// the first byte from there that is ASCII, or `end`, or a non-ASCII byte that
// begins no well-formed sequence (the caller refuses the text there). Text in
// most scripts is such runs, broken only by spaces and punctuation; checking
// one sequence after another spares a scan for plain bytes between them.
inline const char* skip_multibyte_run(const char* p, const char* end) {
  while (p != end) {
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) break;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && is_continuation_byte(p[1])) {
      length = 2;  // the common cases, without the general check
    } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && end - p >= 3 && is_continuation_byte(p[1]) &&
               is_continuation_byte(p[2])) {
      length = 3;  // any continuation bytes: no overlong form, no surrogate after these leads
    } else {
      length = utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (length == 0) break;
    }
    p += length;
  }
  return p;
}

}  // namespace hook::json
