#include "base/detail.h"

#include <charconv>
#include <cstring>

namespace hook {

Detail& Detail::operator<<(std::uint64_t number) {
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  return *this;
}

Detail& Detail::operator<<(int number) {
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  return *this;
}

Detail& Detail::within(std::string_view context) {
  text_.insert(0, std::string(context) + ": ");
  return *this;
}

Detail& operator<<(Detail& detail, Octal octal) {
  char digits[16] = {'0'};
  const char* end = std::to_chars(digits + 1, digits + sizeof digits, octal.value, 8).ptr;
  return detail << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

Detail& operator<<(Detail& detail, ErrnoText error) {
  return detail << std::string_view(std::strerror(error.error_number));
}

}  // namespace hook
