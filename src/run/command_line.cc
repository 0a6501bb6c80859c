#include "run/command_line.h"

#include <charconv>

#include "json/utf8.h"

namespace hook::run {
namespace {

struct OptionSlot {
  std::string_view name;
  std::string_view CommandLine::*field;
};

constexpr std::array<OptionSlot, 6> kOptions{{
    {"--agent", &CommandLine::agent},
    {"--agent-version", &CommandLine::agent_version},
    {"--installation", &CommandLine::installation},
    {"--revision", &CommandLine::revision},
    {"--endpoint", &CommandLine::endpoint},
    {"--event", &CommandLine::event},
}};

int option_index(std::string_view name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const char* to_string(CommandLineError error) {
  switch (error) {
    case CommandLineError::UnknownOption: return "UnknownOption";
    case CommandLineError::RepeatedOption: return "RepeatedOption";
    case CommandLineError::MissingValue: return "MissingValue";
    case CommandLineError::ValueTooLong: return "ValueTooLong";
    case CommandLineError::ValueNotUtf8: return "ValueNotUtf8";
    case CommandLineError::MissingOption: return "MissingOption";
    case CommandLineError::ProgramNameNotUtf8: return "ProgramNameNotUtf8";
  }
  return "?";
}

Result<CommandLine, CommandLineError> parse_command_line(std::span<const char* const> args) {
  // Every value may end up in the envelope's JSON text, which must be valid
  // UTF-8; refusing other bytes here keeps every later step byte-exact.
  if (!args.empty() && args[0] != nullptr && !json::is_valid_utf8(args[0])) {
    return fail(CommandLineError::ProgramNameNotUtf8);
  }
  CommandLine line;
  std::array<bool, kOptions.size()> stored{};
  std::size_t stored_count = 0;
  std::size_t next = 1;
  while (next < args.size()) {
    const int index = option_index(args[next]);
    if (index < 0) return fail(CommandLineError::UnknownOption);
    // The repeat is noticed before the second value is looked at.
    if (stored[index]) return fail(CommandLineError::RepeatedOption);
    if (next + 1 >= args.size()) return fail(CommandLineError::MissingValue);
    const std::string_view value = args[next + 1];
    if (value.size() > kMaxOptionValueBytes) return fail(CommandLineError::ValueTooLong);
    if (!json::is_valid_utf8(value)) return fail(CommandLineError::ValueNotUtf8);
    line.*kOptions[index].field = value;
    stored[index] = true;
    ++stored_count;
    next += 2;
  }
  if (stored_count < kOptions.size()) return fail(CommandLineError::MissingOption);
  return line;
}

Result<std::uint64_t, RevisionError> parse_revision(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(RevisionError::Malformed);
  for (char c : text) {
    // from_chars alone would accept a leading "-" for signed types and stop at
    // the first non-digit; we want every byte to be a digit.
    if (c < '0' || c > '9') return fail(RevisionError::Malformed);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return fail(RevisionError::Malformed);
  return value;
}

}  // namespace hook::run
