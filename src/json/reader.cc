#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "base/outcome_table.h"
#include "json/byte_marks.h"
#include "json/number_conversion.h"
#include "json/utf8.h"

namespace hook::json {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using byte_marks::first_marked;
using byte_marks::kHigh;
using byte_marks::kOnes;
using byte_marks::zero_bytes;

// 0x80 in exactly the bytes of `x` that end a run of plain string bytes: a
// quotation mark, a backslash, a control byte or a non-ASCII byte.
constexpr std::uint64_t special_bytes(std::uint64_t x) {
  return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | zero_bytes(x & (kOnes * 0xE0)) |
         (x & kHigh);
}

// Byte-wise order of member names. Names are mostly short and differ early,
// where a byte loop beats a library call.
int compare_names(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool is_plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* put_utf8(char* out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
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

}  // namespace

// One parse: a loop over an explicit stack of open containers (no recursion,
// whatever the depth budget). Children of every open container wait on one
// scratch stack and move, sorted, to the end of the document's word array
// when their container closes, so each container's entries are contiguous.
class Parser {
 public:
  Parser(std::span<char> text, ParseOptions options, Document& doc)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        options_(options),
        budget_(options.depth_budget),
        doc_(doc) {
    // Small stacks first: allocated ahead of the word array, they share its
    // first page instead of each touching a page past its end.
    open_.reserve(std::min<std::size_t>(options.depth_budget, 32));
    scratch_.reserve(kScratchReserve);
    doc_.set_base(text.data(), text.size());
    // A value and its entry take two words, three for a wide number; a value
    // takes at least two bytes of input (with its comma), a number with a
    // second word at least four. So the input size bounds the word count, and
    // the reservation is only address space until used.
    doc_.words_.reserve(text.size() + 4);
  }

  Result<NodeId, ParseError> run();

  // Where the parse stopped: byte offset from the start of the text, and
  // line and column (both from 1; the column counts bytes).
  Detail position() const;

 private:
  // Pending children of the open containers; deeper nesting of long arrays
  // grows it.
  static constexpr std::size_t kScratchReserve = 64;
  struct Slot {
    NodeId key;  // objects only
    NodeId value;
    std::string_view name;  // the key's text, kept at hand for sorting
  };
  struct Open {
    NodeId node;
    std::uint32_t scratch_begin;
    bool is_object;
  };

  bool stop(ParseError error) {
    error_ = error;
    return false;
  }
  // Only whitespace between tokens holds raw line feeds (a string may not),
  // so counting them here gives the line of a failure without a second look
  // at text that escapes have since been decoded over.
  // Compact text has no whitespace between tokens at all, so the test for
  // it stays as small as it can be and the counting loop out of line.
  void skip_whitespace() {
    if (p_ != end_ && is_whitespace(*p_)) skip_whitespace_run();
  }
  [[gnu::noinline]] void skip_whitespace_run() {
    for (; p_ != end_ && is_whitespace(*p_); ++p_) {
      if (*p_ == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      }
    }
  }
  // Room for a value of up to two words and a container's entries of the
  // same size: ids and entry positions must stay within their bits.
  bool has_room() const { return doc_.words_.size() + 2 < Document::kMaxWords; }
  bool add(std::uint64_t word, NodeId& id) {
    if (!has_room()) return stop(ParseError::TooManyValues);
    id = doc_.append(word);
    return true;
  }

  bool value_or_open(NodeId& id, bool& opened);
  bool open_container(Type type);
  bool begin_member();
  bool close_container();
  bool close_object(NodeId object, std::size_t begin);

  bool string(NodeId& id);
  [[gnu::always_inline]] inline void skip_plain(char*& out);
  bool multibyte(char*& out);
  bool escape(char*& out);
  bool unicode_escape(char*& out);
  bool read_hex4(std::uint32_t& value);
  bool number(NodeId& id);
  // The parts of number(), kept inline: a payload is full of numbers.
  [[gnu::always_inline]] inline bool scan_number(NumberShape& shape);
  [[gnu::always_inline]] inline bool exact_integer(const NumberShape& shape, bool negative, NodeId& id);
  [[gnu::always_inline]] inline bool double_number(const char* start, const NumberShape& shape, bool negative,
                                                   NodeId& id);
  bool literal(std::string_view word, Document::Tag tag, NodeId& id);

  char* const begin_;
  char* p_;
  char* const end_;
  std::size_t line_ = 1;
  const char* line_start_;
  const ParseOptions options_;
  std::uint32_t budget_;
  Document& doc_;
  std::vector<Slot> scratch_;
  std::vector<Open> open_;
  ParseError error_ = ParseError::Syntax;
};

Result<NodeId, ParseError> Parser::run() {
  skip_whitespace();
  if (p_ == end_) return hook::fail(ParseError::Empty);
  for (;;) {
    // A value is expected here.
    NodeId id = 0;
    bool opened = false;
    if (!value_or_open(id, opened)) return hook::fail(error_);
    if (opened) continue;
    // A value is complete: hand it to its container and close containers
    // for as long as closing brackets follow.
    for (;;) {
      if (open_.empty()) {
        skip_whitespace();
        if (p_ != end_) return hook::fail(ParseError::TrailingBytes);
        return id;
      }
      const bool in_object = open_.back().is_object;
      if (in_object) {
        scratch_.back().value = id;
      } else {
        scratch_.push_back(Slot{0, id, {}});
      }
      skip_whitespace();
      if (p_ == end_) return hook::fail(ParseError::Syntax);
      const char c = *p_++;
      if (c == ',') {
        if (in_object && !begin_member()) return hook::fail(error_);
        break;
      }
      if (c != (in_object ? '}' : ']')) return hook::fail(ParseError::Syntax);
      id = open_.back().node;
      if (!close_container()) return hook::fail(error_);
    }
  }
}

// Parses a scalar into `id`, or opens a container (`opened`), positioned
// after its opening bracket and, for an object, after its first key.
// An empty container is closed at once and given as a value.
bool Parser::value_or_open(NodeId& id, bool& opened) {
  skip_whitespace();
  if (p_ == end_) return stop(ParseError::Syntax);
  switch (*p_) {
    case '{':
    case '[': {
      const Type type = *p_ == '{' ? Type::Object : Type::Array;
      ++p_;
      if (!open_container(type)) return false;
      skip_whitespace();
      if (p_ != end_ && *p_ == (type == Type::Object ? '}' : ']')) {
        ++p_;
        id = open_.back().node;
        return close_container();
      }
      opened = true;
      return type == Type::Array || begin_member();
    }
    case '"': return string(id);
    case 't': return literal("true", Document::Tag::True, id);
    case 'f': return literal("false", Document::Tag::False, id);
    case 'n': return literal("null", Document::Tag::Null, id);
    default: return number(id);
  }
}

bool Parser::open_container(Type type) {
  if (budget_ <= 1) return stop(ParseError::TooDeep);
  --budget_;
  NodeId id = 0;
  if (!add(Document::word(type == Type::Object ? Document::Tag::Object : Document::Tag::Array), id))
    return false;
  open_.push_back(Open{id, static_cast<std::uint32_t>(scratch_.size()), type == Type::Object});
  return true;
}

// Reads `"key" :` and leaves a slot waiting for the member's value.
bool Parser::begin_member() {
  skip_whitespace();
  if (p_ == end_ || *p_ != '"') return stop(ParseError::Syntax);
  NodeId key = 0;
  if (!string(key)) return false;
  skip_whitespace();
  if (p_ == end_ || *p_ != ':') return stop(ParseError::Syntax);
  ++p_;
  scratch_.push_back(Slot{key, 0, doc_.string_at(key)});
  return true;
}

bool Parser::close_container() {
  const Open open = open_.back();
  open_.pop_back();
  ++budget_;
  // The entries' positions, like the values', must fit a range's bits.
  const std::size_t first = doc_.words_.size();
  if (first + (scratch_.size() - open.scratch_begin) >= Document::kMaxWords)
    return stop(ParseError::TooManyValues);
  if (open.is_object) {
    if (!close_object(open.node, open.scratch_begin)) return false;
  } else {
    for (std::size_t i = open.scratch_begin; i < scratch_.size(); ++i) {
      doc_.words_.push_back(scratch_[i].value);
    }
    doc_.words_[open.node] =
        Document::range_word(Document::Tag::Array, first, scratch_.size() - open.scratch_begin);
  }
  scratch_.resize(open.scratch_begin);
  return true;
}

// Sorts the members by key (ties by position, so the last duplicate comes
// last), keeps the last of each run of equal keys and appends them to the
// word array as the object's entries.
bool Parser::close_object(NodeId object, std::size_t begin) {
  const auto key = [](const Slot& s) { return s.name; };
  const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = scratch_.end();
  const bool sorted_unique = std::adjacent_find(first, last, [&](const Slot& a, const Slot& b) {
                               return compare_names(key(a), key(b)) >= 0;
                             }) == last;
  if (!sorted_unique) {
    std::sort(first, last, [&](const Slot& a, const Slot& b) {
      const int order = compare_names(key(a), key(b));
      return order < 0 || (order == 0 && a.key < b.key);
    });
  }
  const std::size_t entries = doc_.words_.size();
  for (auto it = first; it != last; ++it) {
    if (it + 1 != last && key(*it) == key(it[1])) {
      if (options_.refuse_duplicate_members) return stop(ParseError::DuplicateMember);
      continue;  // a later member of the same name replaces this one
    }
    doc_.words_.push_back(Document::member_word(it->key, it->value));
  }
  doc_.words_[object] = Document::range_word(Document::Tag::Object, entries, doc_.words_.size() - entries);
  return true;
}

bool Parser::literal(std::string_view word, Document::Tag tag, NodeId& id) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return stop(ParseError::Syntax);
  }
  p_ += word.size();
  return add(Document::word(tag), id);
}

// Decodes the string at p_ (its opening quotation mark) in place: the bytes
// up to the first escape stay where they are, later ones move left over the
// room that escapes free, so the string's view starts right after the quote.
bool Parser::string(NodeId& id) {
  char* const begin = ++p_;
  char* out = nullptr;  // write position once an escape was decoded
  for (;;) {
    skip_plain(out);
    if (p_ == end_) return stop(ParseError::Syntax);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c == '\\') {
      if (out == nullptr) out = p_;
      if (!escape(out)) return false;
    } else if (c < 0x20) {
      return stop(ParseError::ControlCharacter);
    } else if (!multibyte(out)) {
      return false;
    }
  }
  const std::size_t length = static_cast<std::size_t>((out != nullptr ? out : p_) - begin);
  ++p_;  // the closing quotation mark
  if (length > std::numeric_limits<std::uint32_t>::max()) return stop(ParseError::TooManyValues);
  if (!has_room()) return stop(ParseError::TooManyValues);
  id = doc_.add_string({begin, length});
  return true;
}

// Moves p_ to the next byte that is not plain (or the end), eight bytes at a
// time where it can; once an escape was decoded, `out` trails p_ and the
// plain bytes move left with it.
inline void Parser::skip_plain(char*& out) {
  while (end_ - p_ >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p_, sizeof chunk);
    const std::uint64_t special = special_bytes(chunk);
    const std::size_t plain = special == 0 ? 8 : first_marked(special);
    if (out != nullptr) {
      // Storing the whole word is safe when it overwrites only bytes already
      // read: all eight are plain, or `out` trails by a word or more (bytes
      // past the decoded string's end are never looked at again).
      if (plain == 8 || p_ - out >= 8) {
        std::memcpy(out, &chunk, sizeof chunk);
      } else {
        for (std::size_t i = 0; i < plain; ++i) out[i] = p_[i];
      }
      out += plain;
    }
    p_ += plain;
    if (plain != 8) return;
  }
  for (; p_ != end_ && is_plain(*p_); ++p_) {
    if (out != nullptr) *out++ = *p_;
  }
}

// p_ is at a non-ASCII byte: takes one well-formed UTF-8 sequence.
bool Parser::multibyte(char*& out) {
  const auto lead = static_cast<unsigned char>(*p_);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF && end_ - p_ >= 2 && (static_cast<unsigned char>(p_[1]) & 0xC0) == 0x80) {
    length = 2;  // the common case, without the general check
  } else {
    length = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    if (length == 0) return stop(ParseError::InvalidUtf8);
  }
  if (out != nullptr) {
    for (std::size_t i = 0; i < length; ++i) out[i] = p_[i];
    out += length;
  }
  p_ += length;
  return true;
}

// p_ is at a backslash; writes the decoded bytes at `out`.
bool Parser::escape(char*& out) {
  if (end_ - p_ < 2) return stop(ParseError::InvalidEscape);
  char decoded;
  switch (p_[1]) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return unicode_escape(out);
    default: return stop(ParseError::InvalidEscape);
  }
  *out++ = decoded;
  p_ += 2;
  return true;
}

// p_ is at `\u`. A high surrogate must be followed at once by `\u` and a low
// surrogate; a low surrogate alone is refused.
bool Parser::unicode_escape(char*& out) {
  p_ += 2;
  std::uint32_t code_point = 0;
  if (!read_hex4(code_point)) return false;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return stop(ParseError::LoneSurrogate);
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return stop(ParseError::LoneSurrogate);
    p_ += 2;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return stop(ParseError::LoneSurrogate);
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
  }
  out = put_utf8(out, code_point);
  return true;
}

bool Parser::read_hex4(std::uint32_t& value) {
  if (end_ - p_ < 4) return stop(ParseError::InvalidEscape);
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p_[i]);
    if (digit < 0) return stop(ParseError::InvalidEscape);
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  p_ += 4;
  return true;
}

namespace {

// Decimal exponent of the first significant digit (saturated far beyond the
// double range): tells a magnitude too large from one too small.
std::int64_t leading_exponent(const NumberShape& s) {
  std::int64_t exponent = 0;
  const char* e = s.exponent_begin;
  bool negative = false;
  if (e != s.exponent_end && (*e == '+' || *e == '-')) negative = *e++ == '-';
  for (; e != s.exponent_end; ++e) {
    exponent = std::min<std::int64_t>(exponent * 10 + (*e - '0'), std::int64_t{1} << 40);
  }
  if (negative) exponent = -exponent;
  if (*s.integer_begin != '0') return exponent + (s.integer_end - s.integer_begin) - 1;
  const char* f = s.fraction_begin;
  while (f != s.fraction_end && *f == '0') ++f;
  return exponent - (f - s.fraction_begin) - 1;
}

// Moves past a run of decimal digits.
const char* skip_digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

}  // namespace

// Finds the parts of the number token at p_ (RFC 8259's grammar: no leading
// zeros, digits on both sides of a point, a signed exponent) and moves p_
// past it.
inline bool Parser::scan_number(NumberShape& shape) {
  const char* p = p_;
  if (p != end_ && *p == '-') ++p;
  shape.integer_begin = p;
  if (p == end_ || !is_digit(*p)) return stop(ParseError::Syntax);
  p = *p == '0' ? p + 1 : skip_digits(p, end_);
  shape.integer_end = shape.fraction_begin = shape.fraction_end = p;
  if (p != end_ && *p == '.') {
    shape.fraction_begin = ++p;
    p = skip_digits(p, end_);
    if (p == shape.fraction_begin) return stop(ParseError::Syntax);
    shape.fraction_end = p;
  }
  shape.exponent_begin = shape.exponent_end = p;
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    shape.exponent_begin = ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    p = skip_digits(p, end_);
    if (p == digits) return stop(ParseError::Syntax);
    shape.exponent_end = p;
  }
  p_ = const_cast<char*>(p);
  return true;
}

// An integer token that fits 64 bits becomes Unsigned or Signed; false
// leaves it to the double reading.
inline bool Parser::exact_integer(const NumberShape& shape, bool negative, NodeId& id) {
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(shape.integer_begin, shape.integer_end, magnitude);
  if (ec != std::errc{}) return false;
  if (!negative) {
    id = doc_.add_unsigned(magnitude);
    return true;
  }
  constexpr std::uint64_t kSignedMagnitudeLimit = std::uint64_t{1} << 63;
  if (magnitude == 0 || magnitude > kSignedMagnitudeLimit) return false;  // -0 is a double
  id = doc_.add_signed(static_cast<std::int64_t>(0 - magnitude));         // two's complement, -2^63 included
  return true;
}

inline bool Parser::double_number(const char* start, const NumberShape& shape, bool negative, NodeId& id) {
  const char* const p = p_;
  double value = 0;
  const auto [end, ec] = decimal_to_double(start, p, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small for even the least denormal is zero.
    if (leading_exponent(shape) >= 0) return stop(ParseError::NumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || end != p) {
    return stop(ParseError::Syntax);
  }
  id = doc_.add_double(value);
  return true;
}

bool Parser::number(NodeId& id) {
  const char* const start = p_;
  const bool negative = p_ != end_ && *p_ == '-';
  NumberShape shape{};
  if (!scan_number(shape)) return false;
  if (!has_room()) return stop(ParseError::TooManyValues);
  const bool integral =
      shape.fraction_begin == shape.fraction_end && shape.exponent_begin == shape.exponent_end;
  if (integral && exact_integer(shape, negative, id)) return true;
  return double_number(start, shape, negative, id);
}

Detail Parser::position() const {
  const auto offset = static_cast<std::size_t>(p_ - begin_);
  const auto column = static_cast<std::size_t>(p_ - line_start_) + 1;
  return describe("at byte ", offset, " (line ", line_, ", column ", column, ")");
}

Result<Document, ParseError> parse(std::span<char> text, ParseOptions options) {
  Document doc;
  Parser parser(text, options, doc);
  const Result<NodeId, ParseError> root = parser.run();
  if (!root.ok()) {
    const ParseError error = root.error();
    Detail detail = describe("JSON ", to_string(error), " ");
    detail << parser.position().text() << ": " << message(error);
    return fail(error, std::move(detail));
  }
  doc.set_root(root.value());
  return doc;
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
