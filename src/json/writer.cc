#include "json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/byte_marks.h"

namespace hook::json {

namespace {

// Written length of each byte inside a string: 1 unchanged, 2 for the short
// backslash forms, 6 for \u00xx.
constexpr std::array<std::uint8_t, 256> kEscapedLength = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < 256; ++b)
    table[b] = static_cast<std::uint8_t>(escaped_byte_length(static_cast<unsigned char>(b)));
  return table;
}();

using byte_marks::kOnes;
using byte_marks::lowest_mark_position;
using byte_marks::marked_count;
using byte_marks::zero_bytes;

struct EscapedBytes {
  std::uint64_t short_or_long;  // 0x80 in each byte that is escaped at all
  std::uint64_t control;        // 0x80 in each control byte
};

EscapedBytes escaped_bytes(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const std::uint64_t control = zero_bytes(x & (kOnes * 0xE0));
  return {zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | control, control};
}

bool none_escaped(const char* p) { return escaped_bytes(p).short_or_long == 0; }

// Length of the leading run of bytes that are written unchanged.
std::size_t plain_run(std::string_view bytes) {
  std::size_t i = 0;
  while (bytes.size() - i >= 8 && none_escaped(bytes.data() + i)) i += 8;
  while (i < bytes.size() && kEscapedLength[static_cast<unsigned char>(bytes[i])] == 1) ++i;
  return i;
}

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  char short_form = 0;
  switch (byte) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    default: break;
  }
  if (short_form != 0) {
    const char form[2] = {'\\', short_form};
    out.append(form, 2);
  } else {
    const char form[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(form, 6);
  }
}

// Doubles: the shortest round-trip digits from to_chars' scientific form,
// laid out positionally for decimal exponents -5..15 and as d.ddde±x beyond.
// 32 bytes hold every form (at most 24 characters).
using DoubleText = std::array<char, 32>;

// The significant digits of a positive finite double, without the point,
// and the decimal exponent of the first one: 1234.5 is "12345" and 3.
struct DecimalDigits {
  char digits[20];
  int count = 0;
  int exponent = 0;
};

DecimalDigits shortest_digits(double magnitude) {
  char scientific[32];
  const auto result =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
  DecimalDigits d;
  const char* p = scientific;
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign, always present
  std::from_chars(p, result.ptr, d.exponent);
  if (negative_exponent) d.exponent = -d.exponent;
  return d;
}

char* put_digits(char* out, const char* digits, int count) {
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

// Decimal exponents from -5 to 15 are written positionally, others with an
// exponent.
constexpr bool is_positional(int exponent) { return exponent >= -5 && exponent <= 15; }

// 100.0, 12.5, 0.00001: every digit in its place, always with a point.
char* put_positional(char* out, const DecimalDigits& d) {
  if (d.exponent >= d.count - 1) {  // a whole number
    out = put_digits(out, d.digits, d.count);
    for (int i = d.count - 1; i < d.exponent; ++i) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
  } else if (d.exponent >= 0) {  // the point falls among the digits
    out = put_digits(out, d.digits, d.exponent + 1);
    *out++ = '.';
    out = put_digits(out, d.digits + d.exponent + 1, d.count - d.exponent - 1);
  } else {  // below one
    *out++ = '0';
    *out++ = '.';
    for (int i = 1; i < -d.exponent; ++i) *out++ = '0';
    out = put_digits(out, d.digits, d.count);
  }
  return out;
}

// 1e+16, 1.5e-6: one digit before the point and a signed exponent.
char* put_exponential(char* out, char* end, const DecimalDigits& d) {
  *out++ = d.digits[0];
  if (d.count > 1) {
    *out++ = '.';
    out = put_digits(out, d.digits + 1, d.count - 1);
  }
  *out++ = 'e';
  *out++ = d.exponent < 0 ? '-' : '+';
  return std::to_chars(out, end, d.exponent < 0 ? -d.exponent : d.exponent).ptr;
}

std::size_t format_double(double value, DoubleText& text) {
  char* out = text.data();
  if (!std::isfinite(value)) {
    // Never read from JSON; a built document holding one writes null, the
    // only JSON form that does not claim a number.
    constexpr std::string_view kNull = "null";
    std::copy(kNull.begin(), kNull.end(), out);
    return kNull.size();
  }
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) {
    constexpr std::string_view kZero = "0.0";
    out = std::copy(kZero.begin(), kZero.end(), out);
    return static_cast<std::size_t>(out - text.data());
  }
  const DecimalDigits d = shortest_digits(std::fabs(value));
  out =
      is_positional(d.exponent) ? put_positional(out, d) : put_exponential(out, text.data() + text.size(), d);
  return static_cast<std::size_t>(out - text.data());
}

template <typename Integer>
std::size_t decimal_length(Integer value) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Emits to a string.
struct TextSink {
  std::string& out;
  void symbol(char c) { out.push_back(c); }
  void word(std::string_view w) { out.append(w); }
  void string(std::string_view s) { append_string(out, s); }
  void unsigned_number(std::uint64_t v) { append_decimal(out, v); }
  void signed_number(std::int64_t v) { append_decimal(out, v); }
  void double_number(double v) { append_double(out, v); }
  // A summary's entries were never kept, so there is no text to write: a
  // lean document is for measuring. null is the one form that claims nothing.
  void summary(Value) {
    assert(false && "a lean document's summary cannot be written");
    out.append("null");
  }
};

// Counts what TextSink would emit.
struct LengthSink {
  std::size_t length = 0;
  void symbol(char) { ++length; }
  void word(std::string_view w) { length += w.size(); }
  void string(std::string_view s) { length += string_length(s); }
  void unsigned_number(std::uint64_t v) { length += decimal_length(v); }
  void signed_number(std::int64_t v) { length += decimal_length(v); }
  void double_number(double v) { length += double_length(v); }
  void summary(Value v) { length += v.summary_length(); }
};

// Writes a non-container value, or opens a container (true when it has
// children to visit).
template <typename Sink>
bool emit_or_open(Value value, Sink& sink) {
  if (value.is_summary()) [[unlikely]] {
    sink.summary(value);
    return false;
  }
  switch (value.type()) {
    case Type::Null: sink.word("null"); return false;
    case Type::False: sink.word("false"); return false;
    case Type::True: sink.word("true"); return false;
    case Type::Unsigned: sink.unsigned_number(value.as_unsigned()); return false;
    case Type::Signed: sink.signed_number(value.as_signed()); return false;
    case Type::Double: sink.double_number(value.as_double()); return false;
    case Type::String: sink.string(value.as_string()); return false;
    case Type::Array:
      sink.symbol('[');
      if (value.size() != 0) return true;
      sink.symbol(']');
      return false;
    case Type::Object:
      sink.symbol('{');
      if (value.size() != 0) return true;
      sink.symbol('}');
      return false;
  }
  return false;
}

struct Frame {
  Value container{nullptr, 0};
  std::size_t next = 0;
};

// The walk's open containers, kept contiguous. Documents seldom nest deeply,
// so the first levels live on the call stack and the frames move to the heap
// only beyond that: measuring and writing a typical payload allocate nothing.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  Frame& back() { return frames_[size_ - 1]; }
  void push_back(const Frame& frame) {
    if (size_ == capacity_) grow();
    frames_[size_++] = frame;
  }
  void pop_back() { --size_; }

 private:
  void grow() {
    std::vector<Frame> bigger(2 * capacity_);
    std::copy(frames_, frames_ + size_, bigger.begin());
    heap_ = std::move(bigger);
    frames_ = heap_.data();
    capacity_ = heap_.size();
  }

  std::array<Frame, 32> local_;
  std::vector<Frame> heap_;
  Frame* frames_ = local_.data();
  std::size_t capacity_ = local_.size();
  std::size_t size_ = 0;
};

// Depth-first walk with an explicit stack, so no nesting depth can exhaust
// the call stack. Inlined into each caller so that a sink's counter stays in
// a register over a whole payload.
template <typename Sink>
[[gnu::always_inline]] inline void walk(Value root, Sink& sink) {
  FrameStack stack;
  Value current = root;
  for (;;) {
    if (emit_or_open(current, sink)) {
      stack.push_back(Frame{current, 0});
    } else {
      // `current` is complete: close every container whose children are done.
      for (;;) {
        if (stack.empty()) return;
        Frame& top = stack.back();
        if (++top.next < top.container.size()) {
          sink.symbol(',');
          break;
        }
        sink.symbol(top.container.is_object() ? '}' : ']');
        stack.pop_back();
      }
    }
    const Frame& top = stack.back();
    if (top.container.is_object()) {
      sink.string(top.container.key(top.next));
      sink.symbol(':');
      current = top.container.member_value(top.next);
    } else {
      current = top.container.element(top.next);
    }
  }
}

}  // namespace

void write_compact(Value value, std::string& out) {
  TextSink sink{out};
  walk(value, sink);
}

std::size_t compact_length(Value value) {
  LengthSink sink;
  walk(value, sink);
  return sink.length;
}

void append_string(std::string& out, std::string_view bytes) {
  out.push_back('"');
  while (!bytes.empty()) {
    const std::size_t run = plain_run(bytes);
    out.append(bytes.data(), run);
    if (run == bytes.size()) break;
    append_escape(out, static_cast<unsigned char>(bytes[run]));
    bytes.remove_prefix(run + 1);
  }
  out.push_back('"');
}

std::size_t string_length(std::string_view bytes) {
  std::size_t length = 2 + bytes.size();
  std::size_t i = 0;
  // Eight bytes at a time: each escaped byte adds at least one; a control
  // byte (tool output is full of tabs and line feeds) adds the rest of its
  // escape from the table, visited mark by mark.
  for (; bytes.size() - i >= 8; i += 8) {
    const EscapedBytes escaped = escaped_bytes(bytes.data() + i);
    length += marked_count(escaped.short_or_long);
    for (std::uint64_t control = escaped.control; control != 0; control &= control - 1) {
      const auto byte = static_cast<unsigned char>(bytes[i + lowest_mark_position(control)]);
      length += kEscapedLength[byte] - 2u;
    }
  }
  for (; i < bytes.size(); ++i) length += kEscapedLength[static_cast<unsigned char>(bytes[i])] - 1u;
  return length;
}

void append_unsigned(std::string& out, std::uint64_t value) { append_decimal(out, value); }

std::size_t decimal_form_length(bool negative, int digit_count, int exponent) {
  std::size_t length = negative ? 1 : 0;
  if (is_positional(exponent)) {  // the forms of put_positional
    if (exponent >= digit_count - 1) return length + static_cast<std::size_t>(exponent) + 3;
    if (exponent >= 0) return length + static_cast<std::size_t>(digit_count) + 1;
    return length + static_cast<std::size_t>(1 - exponent + digit_count);
  }
  // put_exponential's: d[.ddd]e±x
  length += digit_count > 1 ? static_cast<std::size_t>(digit_count) + 1 : 1;
  return length + 2 + decimal_length(exponent < 0 ? -exponent : exponent);
}

std::size_t double_length(double value) {
  DoubleText text;
  return format_double(value, text);
}

void append_double(std::string& out, double value) {
  DoubleText text;
  out.append(text.data(), format_double(value, text));
}

}  // namespace hook::json
