#include "json/number_conversion.h"

#include <locale.h>
#include <stdlib.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // strtod_l on macOS
#endif

#include <cmath>
#include <cstring>
#include <memory>

namespace hook::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_digits(const char* p, const char* last) {
  while (p != last && is_digit(*p)) ++p;
  return p;
}

// The end of the JSON number at `first`, or `first` when there is none. What
// strtod would read beyond it (hexadecimal, "inf", a lone '.') is left out.
const char* json_number_end(const char* first, const char* last) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  if (p == last || !is_digit(*p)) return first;
  p = *p == '0' ? p + 1 : skip_digits(p, last);
  if (p != last && *p == '.' && p + 1 != last && is_digit(p[1])) p = skip_digits(p + 1, last);
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* exponent = p + 1;
    if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
    if (exponent != last && is_digit(*exponent)) p = skip_digits(exponent, last);
  }
  return p;
}

// Whether the digits before the exponent hold anything but zeros.
bool has_nonzero_digit(const char* first, const char* end) {
  for (const char* p = first; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '1' && *p <= '9') return true;
  }
  return false;
}

// Made once; "C" cannot fail where the C library works at all.
locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

std::from_chars_result decimal_to_double(const char* first, const char* last, double& value) {
  const char* const end = json_number_end(first, last);
  if (end == first || c_locale() == locale_t{}) return {first, std::errc::invalid_argument};

  // strtod wants a NUL after the number. Numbers are short, bar hostile ones.
  const auto length = static_cast<std::size_t>(end - first);
  char inline_copy[128];
  std::unique_ptr<char[]> long_copy;
  char* copy = inline_copy;
  if (length >= sizeof inline_copy) {
    long_copy.reset(new char[length + 1]);
    copy = long_copy.get();
  }
  std::memcpy(copy, first, length);
  copy[length] = '\0';

  // Range is judged from the result, not from errno, which C libraries set
  // differently for subnormal results.
  char* stop = nullptr;
  const double converted = ::strtod_l(copy, &stop, c_locale());
  if (stop != copy + length) return {first, std::errc::invalid_argument};
  if (std::isinf(converted) || (converted == 0 && has_nonzero_digit(first, end))) {
    return {end, std::errc::result_out_of_range};
  }
  value = converted;
  return {end, std::errc{}};
}

}  // namespace hook::json
