// Differential: the JSON reader's decimal-to-double conversion (the one every
// platform uses, macOS included) against std::from_chars of the C++ library
// where it has one for doubles. Two numbers per input:
//   - the JSON number at the start of the input, as it is;
//   - a number built from the input's bytes, so that every input is one: a
//     sign, up to all the remaining bytes as digits (each byte mod 10), a
//     decimal point placed by a byte, and a decimal exponent within +-400,
//     where rounding at the edges of the double range is decided.
// Both conversions must agree on the end of the number, on range, and on
// every bit of the value.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/number_conversion.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Compares the two on the JSON number at the start of `text`; false when
// there is none.
bool compare(std::string_view text) {
  const char* const first = text.data();
  double ours = 0;
  const auto [our_end, our_error] = hook::json::decimal_to_double(first, first + text.size(), ours);
  if (our_error == std::errc::invalid_argument) {
    check(our_end == first);
    return false;
  }
  double library = 0;
  const auto [library_end, library_error] = std::from_chars(first, our_end, library);
  check(library_end == our_end);
  check(library_error == our_error);
  if (our_error == std::errc{}) check(std::memcmp(&ours, &library, sizeof ours) == 0);
  return true;
}

std::string built_number(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t shape = data[0];
  const std::size_t point = data[1];
  const int exponent = static_cast<int>(static_cast<std::int8_t>(data[2])) * 3 + data[3] % 3;
  std::string digits;
  for (std::size_t i = 4; i < size; ++i) digits.push_back(static_cast<char>('0' + data[i] % 10));
  if (digits.empty()) digits.push_back('0');

  std::string integer = digits.substr(0, point % (digits.size() + 1));
  const std::string fraction = digits.substr(integer.size());
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));  // JSON: no leading 0
  if (integer.empty()) integer.push_back('0');

  std::string text;
  if ((shape & 1) != 0) text.push_back('-');
  text.append(integer);
  if (!fraction.empty()) text.append(1, '.').append(fraction);
  if ((shape & 2) != 0) {
    text.push_back((shape & 4) != 0 ? 'E' : 'e');
    if (exponent >= 0 && (shape & 8) != 0) text.push_back('+');
    text.append(std::to_string(exponent));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compare({reinterpret_cast<const char*>(data), size});
  if (size >= 4) {
    const std::string text = built_number(data, size);
    check(compare(text));
  }
  return 0;
}
