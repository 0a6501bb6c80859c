#pragma once

// Where a run of plain string bytes ends: the next quotation mark, backslash,
// control byte (below 0x20) or non-ASCII byte, which the reader must look at
// one by one. Everything else inside a string is copied or skipped as it is.
//
// Two scans with the same contract, chosen at compile time:
//  - ByteScan, one byte at a time: the reference, and the fallback where no
//    vector unit is known;
//  - VectorScan, sixteen bytes at a time: SSE2 on x86-64, NEON on arm64, both
//    part of the base instruction set there (every x86-64 processor has SSE2,
//    every arm64 one NEON, Apple's included), so no run-time check is needed.
// The reader instantiates ProductScan; tests and fuzz targets both, and
// require the same outcome from each. This is the only file that holds code
// for one processor architecture.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define HOOK_JSON_VECTOR_SCAN 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define HOOK_JSON_VECTOR_SCAN 1
#else
#define HOOK_JSON_VECTOR_SCAN 0
#endif

namespace hook::json {

inline bool is_plain_string_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

struct ByteScan {
  static constexpr const char* kName = "byte";

  // The first byte from `p` that is not plain, or `end`.
  static const char* skip_plain(const char* p, const char* end) {
    while (p != end && is_plain_string_byte(*p)) ++p;
    return p;
  }

  // The same, but moves the run left to `out` (which trails `p`: a decoded
  // string is written over the bytes it was read from).
  static void copy_plain(const char*& p, const char* end, char*& out) {
    for (; p != end && is_plain_string_byte(*p); ++p) *out++ = *p;
  }
};

#if HOOK_JSON_VECTOR_SCAN

struct VectorScan {
  static constexpr const char* kName = "vector";
  static constexpr std::ptrdiff_t kWidth = 16;

  static const char* skip_plain(const char* p, const char* end) {
    while (end - p >= kWidth) {
      const auto marks = special_marks(p);
      if (marks != 0) return p + first_mark(marks);
      p += kWidth;
    }
    return ByteScan::skip_plain(p, end);
  }

  static void copy_plain(const char*& p, const char* end, char*& out) {
    while (end - p >= kWidth) {
      const auto marks = special_marks(p);
      const std::ptrdiff_t plain = marks == 0 ? kWidth : first_mark(marks);
      // Storing all sixteen bytes is safe when it overwrites only bytes
      // already read: all of them are plain (the store ends at or before the
      // loaded block's end), or `out` trails by a block or more. Bytes past
      // the decoded string's end are never looked at again.
      if (plain == kWidth || p - out >= kWidth) {
        std::memmove(out, p, kWidth);
      } else {
        for (std::ptrdiff_t i = 0; i < plain; ++i) out[i] = p[i];
      }
      out += plain;
      p += plain;
      if (plain != kWidth) return;
    }
    ByteScan::copy_plain(p, end, out);
  }

 private:
#if defined(__SSE2__)
  // One bit per byte of the sixteen at `p`, in memory order from the lowest
  // bit, set where the byte is not plain. A signed comparison with 0x20
  // catches the control bytes and, read as negative, every non-ASCII byte.
  static unsigned special_marks(const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i below_space = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), below_space)));
  }
  static std::ptrdiff_t first_mark(unsigned marks) { return __builtin_ctz(marks); }
#else
  // NEON has no byte mask instruction: narrowing each 16-bit lane by four
  // bits leaves four bits per byte in one 64-bit word, in memory order.
  static std::uint64_t special_marks(const char* p) {
    const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t quote = vceqq_u8(bytes, vdupq_n_u8('"'));
    const uint8x16_t backslash = vceqq_u8(bytes, vdupq_n_u8('\\'));
    const uint8x16_t below_space = vcltq_s8(vreinterpretq_s8_u8(bytes), vdupq_n_s8(0x20));
    const uint8x16_t special = vorrq_u8(vorrq_u8(quote, backslash), below_space);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(special), 4)), 0);
  }
  static std::ptrdiff_t first_mark(std::uint64_t marks) { return __builtin_ctzll(marks) / 4; }
#endif
};

using ProductScan = VectorScan;

#else

using ProductScan = ByteScan;

#endif

}  // namespace hook::json
