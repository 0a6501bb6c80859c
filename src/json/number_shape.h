#pragma once

// A number token's parts, found once by the reader, and what can be told
// from them without converting the token: its decimal exponent, and the
// length the writer gives it when its digits are already the shortest ones.

#include <cstdint>

namespace hook::json {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves past a run of decimal digits.
inline const char* skip_digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// Where the parts of a number token lie.
struct NumberShape {
  const char* integer_begin;
  const char* integer_end;
  const char* fraction_begin;  // == fraction_end when there is no fraction
  const char* fraction_end;
  const char* exponent_begin;  // after e/E; == exponent_end when none
  const char* exponent_end;
};

// Decimal exponent of the first significant digit (saturated far beyond the
// double range): tells a magnitude too large from one too small.
std::int64_t leading_exponent(const NumberShape& s);

// The compact length of a number token without converting it, when its
// digits are the double's shortest round-trip digits: at most 15 significant
// digits (any such decimal reads back from the nearest double exactly, so no
// shorter one maps to it) well inside the normal range. False otherwise.
bool decimal_token_length(const NumberShape& s, bool negative, std::uint64_t& length);

}  // namespace hook::json
