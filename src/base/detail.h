#pragma once

// What an outcome code leaves out: where and why a step failed, in words, for
// hook-adapter-check to print ("descriptor: directory /x/y is readable by
// group (mode 0750)"). The code alone decides behaviour; the detail is only
// ever built on a failure path, so a run that succeeds never pays for it, and
// the adapter itself never prints it.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace hook {

// Held as one pointer, null until a piece is added: every outcome carries
// one, and on success it costs a null pointer to move and to destroy.
class Detail {
 public:
  Detail() = default;
  Detail(Detail&&) noexcept = default;
  Detail& operator=(Detail&&) noexcept = default;
  [[gnu::cold]] Detail(const Detail& other);
  [[gnu::cold]] Detail& operator=(const Detail& other);
  ~Detail() = default;

  bool empty() const { return text_ == nullptr || text_->empty(); }
  const std::string& text() const;

  // Out of line and cold, like everything that builds a detail: the success
  // path's code stays dense, so a run touches no more pages of the program.
  [[gnu::cold]] Detail& operator<<(std::string_view piece);
  [[gnu::cold]] Detail& operator<<(const char* piece);
  // Any integer (size_t is unsigned long on one platform and the same width
  // as unsigned long long on another, so one overload per width would be
  // ambiguous somewhere).
  template <std::integral Number>
  requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) Detail& operator<<(Number number) {
    if constexpr (std::is_signed_v<Number>)
      return append_signed(number);
    else
      return append_unsigned(number);
  }

  // Prefixes the text with "`context`: ", for a caller that knows what the
  // failing step was working on; an empty detail stays empty.
  [[gnu::cold]] Detail& within(std::string_view context);

 private:
  [[gnu::cold]] Detail& append_unsigned(std::uint64_t number);
  [[gnu::cold]] Detail& append_signed(std::int64_t number);
  std::string& grown();

  std::unique_ptr<std::string> text_;
};

// Pieces for a detail.
struct Octal {  // a file mode: 0750
  std::uint32_t value;
};
[[gnu::cold]] Detail& operator<<(Detail& detail, Octal octal);

struct ErrnoText {  // the system's words for an errno value
  int error_number;
};
[[gnu::cold]] Detail& operator<<(Detail& detail, ErrnoText error);

// `detail` << pieces..., as an expression: fail(Code::X, describe("a ", path)).
template <typename... Pieces>
[[gnu::cold, gnu::noinline]] Detail describe(const Pieces&... pieces) {
  Detail detail;
  (detail << ... << pieces);
  return detail;
}

}  // namespace hook
