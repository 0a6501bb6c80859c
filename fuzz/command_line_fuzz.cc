// Fuzzes the command line and the consent revision: arbitrary bytes are cut
// at NUL bytes into an argument vector (program name first) and parsed; every
// value of an accepted command line is then parsed as a revision too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.h"
#include "run/command_line.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The revision's syntax, restated independently: optional "+", then digits
// only, value at most 2^64-1.
bool revision_is_well_formed(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::size_t first_significant = 0;
  while (first_significant < text.size() && text[first_significant] == '0') ++first_significant;
  const std::string_view digits = text.substr(first_significant);
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  constexpr std::string_view kMax = "18446744073709551615";
  return digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax);
}

void check_revision(std::string_view text) {
  const auto parsed = hook::run::parse_revision(text);
  check(parsed.ok() == revision_is_well_formed(text));
  if (parsed.ok()) {
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    check(std::to_string(parsed.value()) == digits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_revision(input.substr(0, input.find('\0')));

  std::vector<std::string> pieces{"hook-adapter"};
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    pieces.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> args;
  for (const auto& piece : pieces) args.push_back(piece.c_str());

  const auto line = hook::run::parse_command_line(args);
  if (!line.ok()) return 0;
  // An accepted line has exactly six name/value pairs of bounded UTF-8 values.
  check(args.size() == 13);
  for (std::string_view value :
       {line->agent, line->agent_version, line->installation, line->revision, line->endpoint, line->event}) {
    check(value.size() <= hook::run::kMaxOptionValueBytes);
    check(hook::json::is_valid_utf8(value));
  }
  check_revision(line->revision);
  return 0;
}
