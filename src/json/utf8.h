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

}  // namespace hook::json
