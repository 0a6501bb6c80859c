#pragma once

// What an outcome code leaves out: where and why a step failed, in words, for
// hook-adapter-check to print ("descriptor: directory /x/y is readable by
// group (mode 0750)"). The code alone decides behaviour; the detail is only
// ever built on a failure path, so a run that succeeds never pays for it, and
// the adapter itself never prints it.

#include <cstdint>
#include <string>
#include <string_view>

namespace hook {

class Detail {
 public:
  Detail() = default;

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

  Detail& operator<<(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  Detail& operator<<(const char* piece) { return *this << std::string_view(piece); }
  Detail& operator<<(std::uint64_t number);
  Detail& operator<<(std::uint32_t number) { return *this << std::uint64_t{number}; }
  Detail& operator<<(int number);

  // Prefixes the text with "`context`: ", for a caller that knows what the
  // failing step was working on.
  Detail& within(std::string_view context);

 private:
  std::string text_;
};

// Pieces for a detail.
struct Octal {  // a file mode: 0750
  std::uint32_t value;
};
Detail& operator<<(Detail& detail, Octal octal);

struct ErrnoText {  // the system's words for an errno value
  int error_number;
};
Detail& operator<<(Detail& detail, ErrnoText error);

// `detail` << pieces..., as an expression: fail(Code::X, describe("a ", path)).
template <typename... Pieces>
Detail describe(const Pieces&... pieces) {
  Detail detail;
  (detail << ... << pieces);
  return detail;
}

}  // namespace hook
