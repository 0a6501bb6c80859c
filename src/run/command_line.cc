/*
 * Reads the process's arguments into six named views and parses the revision's digits into a
 * number. parse_command_line walks the arguments in pairs, finds each name in the option table and
 * stores the value through that row's member pointer, stopping at the first problem. It leaves the
 * revision as text; parse_revision is a separate step with its own error type. Both report errors
 * whose names and messages come from the tables here.
 */
#include "run/command_line.h"

#include <charconv>

#include "base/outcome_table.h"
#include "json/utf8.h"

namespace hook::run {
namespace {

// The member pointer lets one loop fill whichever field belongs to a name, so an option's name and
// field are paired in a single place.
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

// The index serves both kOptions and the parser's stored flags, which run in parallel; -1 means
// the name is unknown.
int option_index(std::string_view name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::array<OutcomeText<CommandLineError>, 7> kCommandLineTexts{{
    {CommandLineError::UnknownOption, "UnknownOption",
     "an argument where an option name belongs is not one of the six"},
    {CommandLineError::RepeatedOption, "RepeatedOption", "an option is given twice"},
    {CommandLineError::MissingValue, "MissingValue", "the last option has no value after it"},
    {CommandLineError::ValueTooLong, "ValueTooLong", "an option's value is longer than 4096 bytes"},
    {CommandLineError::ValueNotUtf8, "ValueNotUtf8", "an option's value is not well-formed UTF-8"},
    {CommandLineError::MissingOption, "MissingOption", "one of the six options is missing"},
    {CommandLineError::ProgramNameNotUtf8, "ProgramNameNotUtf8",
     "the program's own name is not well-formed UTF-8"},
}};
// The rows stand in the order in which the header declares the enumerators; a new error needs its
// row at the matching position.
static_assert(in_ordinal_order(kCommandLineTexts));

constexpr std::array<OutcomeText<RevisionError>, 1> kRevisionTexts{{
    {RevisionError::Malformed, "Malformed", "--revision is not an unsigned decimal number below 2^64"},
}};

// The first option of `stored` not given, for the detail of MissingOption.
std::string_view first_missing(const std::array<bool, kOptions.size()>& stored) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (!stored[i]) return kOptions[i].name;
  }
  return {};
}

}  // namespace

const char* to_string(CommandLineError error) { return outcome_text(kCommandLineTexts, error).name; }
const char* message(CommandLineError error) { return outcome_text(kCommandLineTexts, error).message; }
const char* to_string(RevisionError error) { return outcome_text(kRevisionTexts, error).name; }
const char* message(RevisionError error) { return outcome_text(kRevisionTexts, error).message; }

// An empty argument vector passes the program name check, skips the loop and ends as
// MissingOption.
Result<CommandLine, CommandLineError> parse_command_line(std::span<const char* const> args) {
  // Every value may end up in the envelope's JSON text, which must be valid
  // UTF-8; refusing other bytes here keeps every later step byte-exact.
  if (!args.empty() && args[0] != nullptr && !json::is_valid_utf8(args[0])) {
    return fail(CommandLineError::ProgramNameNotUtf8);
  }
  CommandLine line;
  std::array<bool, kOptions.size()> stored{};
  std::size_t stored_count = 0;
  // Index 0 is the program name, so the first option name is at 1 and, with each pair taking two
  // arguments, names stay at odd positions.
  std::size_t next = 1;
  while (next < args.size()) {
    const int index = option_index(args[next]);
    const std::string_view name = args[next];
    if (index < 0) {
      // Shown when it is short, readable text; the argument's position always.
      const bool shown = name.size() <= 64 && json::is_valid_utf8(name);
      return fail(CommandLineError::UnknownOption,
                  describe("argument ", next, shown ? " (" : "", shown ? name : "", shown ? ")" : "",
                           " is not one of the six options"));
    }
    // The repeat is noticed before the second value is looked at.
    if (stored[index]) return fail(CommandLineError::RepeatedOption, describe(name, " is given twice"));
    // Reached only for a known name not seen before, so a trailing repeat is reported as
    // RepeatedOption, not MissingValue.
    if (next + 1 >= args.size()) {
      return fail(CommandLineError::MissingValue, describe(name, " has no value after it"));
    }
    const std::string_view value = args[next + 1];
    // Length is checked first, which keeps the UTF-8 check to at most 4096 bytes.
    if (value.size() > kMaxOptionValueBytes) {
      return fail(CommandLineError::ValueTooLong,
                  describe("the value of ", name, " has ", value.size(), " bytes"));
    }
    if (!json::is_valid_utf8(value)) {
      return fail(CommandLineError::ValueNotUtf8, describe("the value of ", name, " is not UTF-8"));
    }
    line.*kOptions[index].field = value;
    // Tracked apart from the value because an empty value is allowed and would look the same as an
    // option not given.
    stored[index] = true;
    ++stored_count;
    next += 2;
  }
  // Repeats have already failed, so the count is of distinct options and six means that all are
  // present.
  if (stored_count < kOptions.size()) {
    return fail(CommandLineError::MissingOption, describe(first_missing(stored), " is missing"));
  }
  return line;
}

Result<std::uint64_t, RevisionError> parse_revision(std::string_view text) {
  // from_chars does not take a leading "+", so one is removed here. "+" alone is then empty and
  // refused, and "++5" fails on its second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(RevisionError::Malformed);
  for (char c : text) {
    // from_chars alone would accept a leading "-" for signed types and stop at
    // the first non-digit; we want every byte to be a digit.
    if (c < '0' || c > '9') return fail(RevisionError::Malformed);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, what can still fail is the range: 18446744073709551616 is one above the
  // largest value and gives an error code.
  if (ec != std::errc() || end != text.data() + text.size()) return fail(RevisionError::Malformed);
  return value;
}

}  // namespace hook::run
