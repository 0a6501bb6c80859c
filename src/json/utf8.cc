#include "json/utf8.h"

#include <cstdint>

namespace hook::json {
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto is_continuation = [](unsigned char byte) {
    return is_continuation_byte(static_cast<char>(byte));
  };
  const std::size_t n = bytes.size();
  const unsigned char lead = b[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte or overlong two-byte lead
  if (lead < 0xE0) return (n >= 2 && is_continuation(b[1])) ? 2 : 0;
  if (lead < 0xF0) {
    if (n < 3 || !is_continuation(b[1]) || !is_continuation(b[2])) return 0;
    if (lead == 0xE0 && b[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && b[1] >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (lead < 0xF5) {
    if (n < 4 || !is_continuation(b[1]) || !is_continuation(b[2]) || !is_continuation(b[3])) return 0;
    if (lead == 0xF0 && b[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && b[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case; skip them a byte at a time cheaply.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace hook::json
