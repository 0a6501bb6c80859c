/*
 * Builds failure text in a string that is allocated only when the first piece arrives. Text and
 * numbers are appended through grown(), octal and errno values through the other overloads, and
 * reading an unset detail allocates nothing.
 */
#include "base/detail.h"

#include <charconv>
#include <cstring>

namespace hook {

Detail::Detail(const Detail& other)
    : text_(other.text_ != nullptr ? std::make_unique<std::string>(*other.text_) : nullptr) {}

Detail& Detail::operator=(const Detail& other) {
  // The copy is finished before it is moved in, so an allocation that throws leaves the old text
  // intact.
  if (this != &other) *this = Detail(other);
  return *this;
}

const std::string& Detail::text() const {
  // Static, because the returned reference must outlive the call.
  static const std::string kNone;
  return text_ != nullptr ? *text_ : kNone;
}

std::string& Detail::grown() {
  if (text_ == nullptr) text_ = std::make_unique<std::string>();
  return *text_;
}

Detail& Detail::operator<<(std::string_view piece) {
  grown() += piece;
  return *this;
}

Detail& Detail::operator<<(const char* piece) { return *this << std::string_view(piece); }

Detail& Detail::append_unsigned(std::uint64_t number) {
  // Room for the 20 digits of the largest value; to_chars writes no NUL, so its end pointer bounds
  // the append.
  char digits[24];
  grown().append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  return *this;
}

Detail& Detail::append_signed(std::int64_t number) {
  char digits[24];
  grown().append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  return *this;
}

Detail& Detail::within(std::string_view context) {
  if (empty()) return *this;  // no text to place; the outcome's message says it
  grown().insert(0, std::string(context) + ": ");
  return *this;
}

Detail& operator<<(Detail& detail, Octal octal) {
  // The leading 0 is preset and the digits follow it: 488 gives 750 and reads as 0750.
  char digits[16] = {'0'};
  const char* end = std::to_chars(digits + 1, digits + sizeof digits, octal.value, 8).ptr;
  return detail << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

Detail& operator<<(Detail& detail, ErrnoText error) {
#if defined(__GLIBC__)
  // The English text, without the translation machinery strerror brings in.
  const char* text = ::strerrordesc_np(error.error_number);
  // Null means the library has no text for this number.
  if (text != nullptr) return detail << text;
  return detail << "error " << error.error_number;
#else
  return detail << std::string_view(std::strerror(error.error_number));
#endif
}

}  // namespace hook
