#pragma once

// Strict JSON reader (RFC 8259) into the flat Document.
//
// Rules: whitespace is exactly space, tab, line feed, carriage return; after
// the value only whitespace may follow; a depth budget (128 by default) is
// spent on entering each array or object and entering one with a single unit
// left fails; strings must be valid UTF-8 without raw bytes below 0x20; escapes
// are those of JSON with surrogates strictly paired; the last of duplicate
// members wins unless duplicates are refused; an integer without fraction or
// exponent is Unsigned (<= 2^64-1) or Signed (>= -2^63), any other number
// (-0 included) a Double, and a magnitude beyond the double range an error.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace hook::json {

enum class ParseError : std::uint8_t {
  Empty,             // no value at all (empty or only whitespace)
  Syntax,            // a byte that cannot start or continue the value here
  TrailingBytes,     // something other than whitespace after the value
  TooDeep,           // nesting beyond the depth budget
  InvalidUtf8,       // bytes in a string that are not valid UTF-8
  ControlCharacter,  // a raw byte below 0x20 inside a string
  InvalidEscape,     // unknown escape or malformed \u
  LoneSurrogate,     // a surrogate \u escape without its partner
  NumberOutOfRange,  // magnitude too large for a double
  DuplicateMember,   // the same name twice in one object, when refused
  TooManyValues,     // more values than a node id can count
};

// A lean parse checks and measures the whole text exactly as a full one
// (every rule above, the duplicate rule included), but keeps the entries only
// of the root and of the objects and arrays at `kept_paths`; every other
// array or object becomes a summary of its type and compact length (see
// Value::is_summary). compact_length of the root is the same either way.
// A path names members from the root: "/properties", "/properties/status"
// (names holding no '/'); a path below one that is not kept never applies.
struct ParseOptions {
  bool refuse_duplicate_members = false;
  std::uint32_t depth_budget = 128;
  bool lean = false;
  std::span<const std::string_view> kept_paths = {};
};

// Parses `text` in place: escapes are decoded inside the buffer (a decoded
// string is never longer than its source) and string values point into it,
// so `text` must outlive the document and not be changed meanwhile.
Result<Document, ParseError> parse(std::span<char> text, ParseOptions options = {});

const char* to_string(ParseError error);
const char* message(ParseError error);

}  // namespace hook::json
