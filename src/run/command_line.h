#pragma once

// The adapter's six required options, each given as two arguments (name,
// value) in any order. Values are views into the process's argument vector,
// which lives as long as the process.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace hook::run {

inline constexpr std::size_t kMaxOptionValueBytes = 4096;

enum class CommandLineError : std::uint8_t {
  UnknownOption,   // an argument where a name is expected is not one of the six
  RepeatedOption,  // a name given twice, even with equal values
  MissingValue,    // the last name has no value after it
  ValueTooLong,    // a value of more than 4096 bytes
  ValueNotUtf8,    // a value that is not well-formed UTF-8
  MissingOption,   // fewer than six options
  ProgramNameNotUtf8,
};

const char* to_string(CommandLineError error);
const char* message(CommandLineError error);

struct CommandLine {
  std::string_view agent;
  std::string_view agent_version;
  std::string_view installation;
  std::string_view revision;
  std::string_view endpoint;
  std::string_view event;
};

// `args` is the argument vector as the operating system gives it, the
// program name first.
Result<CommandLine, CommandLineError> parse_command_line(std::span<const char* const> args);

enum class RevisionError : std::uint8_t { Malformed };

const char* to_string(RevisionError error);
const char* message(RevisionError error);

// Unsigned decimal: an optional single "+", then one or more ASCII digits
// (leading zeros allowed), at most 2^64-1. Nothing else, not even "-0".
Result<std::uint64_t, RevisionError> parse_revision(std::string_view text);

}  // namespace hook::run
