#pragma once

// Decimal text to double, correctly rounded (to nearest, ties to even), the
// same on every platform. Not every C++ library converts doubles with
// std::from_chars (libc++ gained it only lately), so this goes through the C
// library's strtod, which rounds correctly on glibc and on macOS alike, in
// the "C" locale whatever the process's locale is.

#include <charconv>

namespace hook::json {

// Converts the longest prefix of [first, last) in JSON's number syntax
// (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?) and answers as
// std::from_chars does for such text:
// - ptr after the number and errc{}, with `value` set;
// - errc::result_out_of_range, `value` untouched, when the number is too large
//   for a double or is not zero but rounds to zero (subnormals are in range);
// - errc::invalid_argument, ptr == first, when no number starts at `first`.
std::from_chars_result decimal_to_double(const char* first, const char* last, double& value);

}  // namespace hook::json
