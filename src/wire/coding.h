#pragma once

// The frame's length prefix: an unsigned 32-bit length as four bytes, most
// significant first. The one encode/decode pair for it, used by the adapter,
// the collector's frame reader and the test programs alike.

#include <array>
#include <cstddef>
#include <cstdint>

namespace hook::wire {

inline constexpr std::size_t kLengthPrefixBytes = 4;

using LengthPrefix = std::array<char, kLengthPrefixBytes>;

constexpr LengthPrefix encode_length(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

// `bytes` points at four prefix bytes.
constexpr std::uint32_t decode_length(const char* bytes) {
  const auto byte = [bytes](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

static_assert(decode_length(encode_length(0x0001'2C00).data()) == 0x0001'2C00);

}  // namespace hook::wire
