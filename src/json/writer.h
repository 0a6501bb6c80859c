#pragma once

// Compact JSON writer: no whitespace; members in the document's (sorted)
// order; integers in plain decimal; doubles in the shortest round-trip
// digits laid out as 100.0, 12.5, 0.00001, 1e+16, 1.5e-6, -0.0; strings with
// ", \ and the control bytes escaped (\b \t \n \f \r, others \u00XX in
// lowercase) and every other byte, solidus and non-ASCII included, unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hook::json {

// A lean document's summaries have no text: they are written as null (and
// stop debug builds). Measure such a document; never write it.
void write_compact(Value value, std::string& out);

// The length write_compact would produce, counted without writing; for a
// summary, the length its full text has.
std::size_t compact_length(Value value);

// Building blocks for hand-ordered texts such as the envelope.
void append_string(std::string& out, std::string_view bytes);  // quoted, escaped
std::size_t string_length(std::string_view bytes);             // of that form
// What one byte of a string becomes in that form: 1 unchanged, 2 for the
// short backslash forms, 6 for \u00xx.
constexpr std::size_t escaped_byte_length(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r': return 2;
    default: return byte < 0x20 ? 6 : 1;
  }
}
void append_unsigned(std::string& out, std::uint64_t value);
void append_double(std::string& out, double value);
std::size_t double_length(double value);  // of that form
// The length of that form for a finite, non-zero double whose shortest
// round-trip digits are `digit_count` digits, the first of them at decimal
// exponent `exponent` (1234.5: 5 and 3).
std::size_t decimal_form_length(bool negative, int digit_count, int exponent);

}  // namespace hook::json
