#pragma once

// Eight bytes at a time: masks with 0x80 in the bytes that match a test, for
// the writer's scan over string bytes (the reader's is string_scan.h).

#include <bit>
#include <cstddef>
#include <cstdint>

namespace hook::json::byte_marks {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// 0x80 in exactly the bytes of `x` that are zero.
constexpr std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// Position in memory order of the byte whose mark is the lowest bit of
// `mask`: the mark that `mask &= mask - 1` clears next, so a loop that visits
// marks that way sees each marked byte once on either byte order. `mask`
// must not be zero.
inline std::size_t lowest_mark_position(std::uint64_t mask) {
  const auto lowest = static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  if constexpr (std::endian::native == std::endian::little) {
    return lowest;
  } else {
    return 7 - lowest;
  }
}

// Number of marked bytes: the marks, shifted to ones, summed into the top
// byte by one multiplication (no popcount instruction needed).
inline std::size_t marked_count(std::uint64_t mask) {
  return static_cast<std::size_t>(((mask >> 7) * kOnes) >> 56);
}

}  // namespace hook::json::byte_marks
