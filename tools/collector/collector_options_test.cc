/*
 * Feeds command lines to parse_collector_options and checks the options or the error that comes
 * back. The parse helper supplies the program name, so each test lists only the arguments after
 * it. Accepted lines are checked field by field; refused ones are a table with the expected error.
 */
#include "collector/collector_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace hook::collector {
namespace {

// The parser skips the first argument, so without this insertion it would miss the first real one.
// `args` ends with this call, which is fine for the result because the options keep their own
// strings.
Result<CollectorOptions, OptionError> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "hook-collector");
  return parse_collector_options(args);
}

TEST(CollectorOptions, ReadsDirAndOptionalOutputAndDelayInAnyOrder) {
  const auto dir_only = parse({"--dir", "/tmp/c"});
  ASSERT_TRUE(dir_only);
  EXPECT_EQ(dir_only->dir, "/tmp/c");
  EXPECT_FALSE(dir_only->output);

  // The second "--output" stands where --dir's value belongs, so it is neither an option nor a
  // repeat.
  const auto both = parse({"--output", "out.jsonl", "--dir", "--output"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->dir, "--output") << "a value is taken as it is, even when it looks like an option";
  EXPECT_EQ(both->output, "out.jsonl");

  EXPECT_EQ(dir_only->acknowledgement_delay, std::chrono::milliseconds{0});
  const auto delayed = parse({"--ack-delay", "150", "--dir", "d"});
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->acknowledgement_delay, std::chrono::milliseconds{150});
  // The largest delay is itself allowed, and the leading zero does not count against it.
  const auto longest = parse({"--dir", "d", "--ack-delay", "060000"});
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->acknowledgement_delay, std::chrono::milliseconds{60000});

  const auto help = parse({"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

// Only the exact path asks for the unchecked fast path; any other way of
// naming the same device is an output file like any other (and refused later
// as a device), so a typo never silently turns recording off.
TEST(CollectorOptions, OnlyExactlyDevNullAcknowledgesUnchecked) {
  struct Case {
    std::vector<const char*> args;
    bool unchecked;
  };
  // The last case shows that the path matters only as the value of --output, not of --dir.
  const std::vector<Case> cases = {
      {{"--dir", "d", "--output", "/dev/null"}, true},
      {{"--output", "/dev/null", "--dir", "d"}, true},
      {{"--dir", "d"}, false},
      {{"--dir", "d", "--output", "out.jsonl"}, false},
      {{"--dir", "d", "--output", "//dev/null"}, false},
      {{"--dir", "d", "--output", "/dev/../dev/null"}, false},
      {{"--dir", "d", "--output", "/dev/null/"}, false},
      {{"--dir", "/dev/null"}, false},
  };
  for (const Case& c : cases) {
    const auto result = parse(c.args);
    ASSERT_TRUE(result);
    // Placed after the assertion because it reads the parsed options.
    SCOPED_TRACE(result->output.value_or("(no --output)"));
    EXPECT_EQ(result->acknowledge_unchecked, c.unchecked);
  }
}

TEST(CollectorOptions, RefusesFaultyCommandLines) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    OptionError error;
  };
  // The first fault met decides: "--dir=d" is UnknownOption although --dir is missing too. Giving
  // the same value twice is still Repeated. 60001 is the first delay over the limit, while the
  // very long one is refused at its fifth digit, when the value reaches 99999.
  const std::vector<Case> cases = {
      {"nothing", {}, OptionError::MissingDir},
      {"output only", {"--output", "f"}, OptionError::MissingDir},
      {"unknown option", {"--dir", "d", "--verbose"}, OptionError::UnknownOption},
      {"joined with =", {"--dir=d"}, OptionError::UnknownOption},
      {"positional", {"d"}, OptionError::UnknownOption},
      {"dir without value", {"--dir"}, OptionError::MissingValue},
      {"dir twice", {"--dir", "a", "--dir", "b"}, OptionError::Repeated},
      {"output twice", {"--dir", "a", "--output", "x", "--output", "x"}, OptionError::Repeated},
      {"empty dir", {"--dir", ""}, OptionError::EmptyValue},
      {"delay twice", {"--dir", "a", "--ack-delay", "1", "--ack-delay", "1"}, OptionError::Repeated},
      {"empty delay", {"--dir", "a", "--ack-delay", ""}, OptionError::EmptyValue},
      {"delay with a unit", {"--dir", "a", "--ack-delay", "150ms"}, OptionError::BadDelay},
      {"negative delay", {"--dir", "a", "--ack-delay", "-1"}, OptionError::BadDelay},
      {"delay with a sign", {"--dir", "a", "--ack-delay", "+1"}, OptionError::BadDelay},
      {"delay above a minute", {"--dir", "a", "--ack-delay", "60001"}, OptionError::BadDelay},
      {"delay past 64 bits", {"--dir", "a", "--ack-delay", "99999999999999999999999"}, OptionError::BadDelay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.args);
    // error() is read only once the parse is known to have failed. A line that is wrongly accepted
    // ends the whole test, so the cases after it do not run.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace hook::collector
