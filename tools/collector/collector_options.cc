#include "collector/collector_options.h"

#include "base/outcome_table.h"

#include <string_view>

namespace hook::collector {

namespace {

constexpr std::array<OutcomeText<OptionError>, 5> kOptionErrorTexts{{
    {OptionError::UnknownOption, "UnknownOption", "unknown argument"},
    {OptionError::MissingValue, "MissingValue", "option without a value"},
    {OptionError::Repeated, "Repeated", "option given twice"},
    {OptionError::EmptyValue, "EmptyValue", "empty option value"},
    {OptionError::MissingDir, "MissingDir", "--dir is required"},
}};
static_assert(in_ordinal_order(kOptionErrorTexts));

}  // namespace

const char* to_string(OptionError error) { return outcome_text(kOptionErrorTexts, error).name; }
const char* message(OptionError error) { return outcome_text(kOptionErrorTexts, error).message; }

Result<CollectorOptions, OptionError> parse_collector_options(std::span<const char* const> args) {
  CollectorOptions options;
  bool have_dir = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--help") {
      options.help = true;
      return options;
    }
    const bool is_dir = name == "--dir";
    if (!is_dir && name != "--output") {
      return fail(OptionError::UnknownOption, describe("argument ", i, " (", name.substr(0, 64), ")"));
    }
    if (is_dir ? have_dir : options.output.has_value()) return fail(OptionError::Repeated, describe(name));
    if (++i == args.size()) return fail(OptionError::MissingValue, describe(name));
    const std::string_view value = args[i];
    if (value.empty()) return fail(OptionError::EmptyValue, describe(name));
    if (is_dir) {
      options.dir = value;
      have_dir = true;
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
