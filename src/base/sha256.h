/*
 * Hashes a string in one call, or pieces passed to update in order and closed by a single finish.
 */
#pragma once

// SHA-256 (FIPS 180-4), rendered as 64 lowercase hexadecimal digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hook {

struct HexDigest {
  std::array<char, 64> digits;
  // Points into digits and has no terminating NUL, so the HexDigest must outlive it.
  std::string_view view() const { return {digits.data(), digits.size()}; }
};

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_;
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

HexDigest sha256_hex(std::string_view bytes);

}  // namespace hook
