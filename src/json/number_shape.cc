/*
 * Both functions work from the digit positions of a scanned token: the first places its leading
 * digit as a power of ten, and the second combines that with a count of significant digits to get
 * the written length, or declines so that the caller converts the number.
 */
#include "json/number_shape.h"

#include <algorithm>

#include "json/writer.h"

namespace hook::json {

std::int64_t leading_exponent(const NumberShape& s) {
  std::int64_t exponent = 0;
  const char* e = s.exponent_begin;
  bool negative = false;
  if (e != s.exponent_end && (*e == '+' || *e == '-')) negative = *e++ == '-';
  for (; e != s.exponent_end; ++e) {
    // Capping after each digit keeps the next multiplication by ten within 64 bits, however long
    // the exponent is.
    exponent = std::min<std::int64_t>(exponent * 10 + (*e - '0'), std::int64_t{1} << 40);
  }
  if (negative) exponent = -exponent;
  // 123e2 gives 2 + 3 - 1 = 4.
  if (*s.integer_begin != '0') return exponent + (s.integer_end - s.integer_begin) - 1;
  const char* f = s.fraction_begin;
  while (f != s.fraction_end && *f == '0') ++f;
  // 0.05 skips one zero and gives 0 - 1 - 1 = -2.
  return exponent - (f - s.fraction_begin) - 1;
}

bool decimal_token_length(const NumberShape& s, bool negative, std::uint64_t& length) {
  constexpr int kExactDigits = 15;
  constexpr std::int64_t kSafeExponent = 300;
  int count = 0;  // significant digits, trailing zeros included
  int trailing_zeros = 0;
  const auto take = [&](const char* begin, const char* end) {
    for (const char* d = begin; d != end; ++d) {
      if (count == 0 && *d == '0') continue;
      ++count;
      trailing_zeros = *d == '0' ? trailing_zeros + 1 : 0;
    }
  };
  // The counts carry over from integer to fraction, so 100.0 has four digits, three of them
  // trailing zeros, and leaves one.
  take(s.integer_begin, s.integer_end);
  take(s.fraction_begin, s.fraction_end);
  const int digits = count - trailing_zeros;
  if (digits == 0) {  // zero, whatever its exponent
    // -0 comes here too, as the parser reads it as a double.
    length = negative ? 4 : 3;
    return true;
  }
  if (digits > kExactDigits) return false;
  const std::int64_t decimal_exponent = leading_exponent(s);
  if (decimal_exponent > kSafeExponent || decimal_exponent < -kSafeExponent) return false;
  length = decimal_form_length(negative, digits, static_cast<int>(decimal_exponent));
  return true;
}

}  // namespace hook::json
