#include "json/reader.h"

#include <array>

#include "base/outcome_table.h"
#include "json/parser.h"

namespace hook::json {

template Result<Document, ParseError> parse_with<ProductScan>(std::span<char> text, ParseOptions options);

Result<Document, ParseError> parse(std::span<char> text, ParseOptions options) {
  return parse_with<ProductScan>(text, options);
}

namespace {

constexpr std::array<OutcomeText<ParseError>, 11> kTexts{{
    {ParseError::Empty, "Empty", "there is no value, only whitespace or nothing"},
    {ParseError::Syntax, "Syntax",
     "the text ends, or holds a byte that cannot start or continue a value here"},
    {ParseError::TrailingBytes, "TrailingBytes", "something other than whitespace follows the value"},
    {ParseError::TooDeep, "TooDeep", "arrays and objects nest deeper than the limit"},
    {ParseError::InvalidUtf8, "InvalidUtf8", "a string holds bytes that are not UTF-8"},
    {ParseError::ControlCharacter, "ControlCharacter", "a string holds a raw byte below 0x20"},
    {ParseError::InvalidEscape, "InvalidEscape",
     "a string holds an unknown escape or a malformed \\u escape"},
    {ParseError::LoneSurrogate, "LoneSurrogate", "a \\u escape holds half of a surrogate pair"},
    {ParseError::NumberOutOfRange, "NumberOutOfRange",
     "a number's magnitude is beyond the range of a double"},
    {ParseError::DuplicateMember, "DuplicateMember", "an object names the same member twice"},
    {ParseError::TooManyValues, "TooManyValues", "more values than a document can count"},
}};
static_assert(in_ordinal_order(kTexts));

}  // namespace

const char* to_string(ParseError error) { return outcome_text(kTexts, error).name; }
const char* message(ParseError error) { return outcome_text(kTexts, error).message; }

}  // namespace hook::json
