/*
 * Turns argv into CollectorOptions in one pass, stopping at the first fault. Each option takes the
 * next argument as its value, and may be given once. Whether --dir was given at all can only be
 * judged after the loop.
 */
#include "collector/collector_options.h"

#include "base/outcome_table.h"

#include <optional>
#include <string_view>

namespace hook::collector {

namespace {

constexpr std::array<OutcomeText<OptionError>, 6> kOptionErrorTexts{{
    {OptionError::UnknownOption, "UnknownOption", "unknown argument"},
    {OptionError::MissingValue, "MissingValue", "option without a value"},
    {OptionError::Repeated, "Repeated", "option given twice"},
    {OptionError::EmptyValue, "EmptyValue", "empty option value"},
    {OptionError::MissingDir, "MissingDir", "--dir is required"},
    {OptionError::BadDelay, "BadDelay", "--ack-delay takes a whole number of milliseconds from 0 to 60000"},
}};

// Decimal digits only, at most the longest delay.
std::optional<std::chrono::milliseconds> parse_delay(std::string_view text) {
  // Empty text would give 0; the caller refuses empty values before it gets here.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value never passes 600009 and cannot overflow however long
    // the text is. Leading zeros do no harm: "060000" is 60000.
    if (value > kLongestAcknowledgementDelay.count()) return std::nullopt;
  }
  return std::chrono::milliseconds{value};
}
static_assert(in_ordinal_order(kOptionErrorTexts));

}  // namespace

const char* to_string(OptionError error) { return outcome_text(kOptionErrorTexts, error).name; }
const char* message(OptionError error) { return outcome_text(kOptionErrorTexts, error).message; }

Result<CollectorOptions, OptionError> parse_collector_options(std::span<const char* const> args) {
  CollectorOptions options;
  bool have_dir = false;
  bool have_delay = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view name = args[i];
    // Returns before the --dir check, so --help works alone. Faults before it are still reported;
    // arguments after it are not looked at.
    if (name == "--help") {
      options.help = true;
      return options;
    }
    const bool is_dir = name == "--dir";
    const bool is_delay = name == "--ack-delay";
    if (!is_dir && !is_delay && name != "--output") return fail(OptionError::UnknownOption);
    // Comes before the value is looked for, so `--dir a --dir` is Repeated, not MissingValue.
    if (is_dir ? have_dir : is_delay ? have_delay : options.output.has_value())
      return fail(OptionError::Repeated);
    // Steps onto the value, which is taken even if it looks like an option: `--dir --output` names
    // a directory "--output".
    if (++i == args.size()) return fail(OptionError::MissingValue);
    const std::string_view value = args[i];
    if (value.empty()) return fail(OptionError::EmptyValue);
    if (is_dir) {
      options.dir = value;
      have_dir = true;
    } else if (is_delay) {
      const auto delay = parse_delay(value);
      if (!delay) return fail(OptionError::BadDelay);
      options.acknowledgement_delay = *delay;
      have_delay = true;
    } else {
      options.output = std::string(value);
      // Only the exact path: any other spelling of it goes through the
      // output-file checks, which refuse a device.
      options.acknowledge_unchecked = value == kUncheckedOutput;
    }
  }
  if (!have_dir) return fail(OptionError::MissingDir);
  return options;
}

}  // namespace hook::collector
