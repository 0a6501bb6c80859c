/*
 * Checks the option parser and the revision parser at their limits. Args turns a list of strings
 * into the pointer array a process would receive, and full supplies a complete valid list that the
 * refusal cases alter one step at a time. The tests cover option order, values that look like
 * options, each refusal reached through the options, and the exact size and number limits.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hook::run {
namespace {

// Builds an argument vector from owned strings, program name first.
struct Args {
  std::vector<std::string> owned;
  std::vector<const char*> pointers;
  // The name is inserted before any pointer is taken, since inserting moves the strings and would
  // leave earlier pointers stale. Parsed lines view these strings, so an Args must outlive them.
  explicit Args(std::vector<std::string> list) : owned(std::move(list)) {
    owned.insert(owned.begin(), "hook-adapter");
    for (const auto& s : owned) pointers.push_back(s.c_str());
  }
  std::span<const char* const> span() const { return pointers; }
};

// The cases edit by position: element 0 is the name --agent, element 5 is the value of
// --installation, and the last two are --event and its value.
std::vector<std::string> full() {
  return {"--agent",    "codex", "--agent-version", "0.166.0",     "--installation", "inst",
          "--revision", "7",     "--endpoint",      "/tmp/e.json", "--event",        "Stop"};
}

TEST(CommandLine, AllSixInAnyOrder) {
  Args args({"--event", "Stop", "--endpoint", "/tmp/e.json", "--revision", "7", "--installation", "inst",
             "--agent-version", "0.166.0", "--agent", "codex"});
  auto line = parse_command_line(args.span());
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->agent, "codex");
  EXPECT_EQ(line->agent_version, "0.166.0");
  EXPECT_EQ(line->installation, "inst");
  EXPECT_EQ(line->revision, "7");
  EXPECT_EQ(line->endpoint, "/tmp/e.json");
  EXPECT_EQ(line->event, "Stop");
}

// Position alone decides what is a name: the first "--event" follows --agent and is its value, the
// second stands where a name belongs. An empty value counts as given.
TEST(CommandLine, ValueIsTakenWhateverItLooksLike) {
  Args args({"--agent", "--event", "--event", "Stop", "--agent-version", "v", "--installation", "",
             "--revision", "1", "--endpoint", "e"});
  auto line = parse_command_line(args.span());
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->agent, "--event");
  EXPECT_EQ(line->event, "Stop");
  EXPECT_EQ(line->installation, "");
}

TEST(CommandLine, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    CommandLineError error;
  };
  // Edits a fresh copy of the full list, so no case sees another's change.
  auto with = [](auto edit) {
    auto a = full();
    edit(a);
    return a;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, CommandLineError::MissingOption},
      {"equals form", {"--agent=codex"}, CommandLineError::UnknownOption},
      {"five options", with([](auto& a) { a.resize(10); }), CommandLineError::MissingOption},
      {"extra argument", with([](auto& a) { a.push_back("x"); }), CommandLineError::UnknownOption},
      {"extra option name at end", with([](auto& a) { a.push_back("--agent"); }),
       CommandLineError::RepeatedOption},
      {"repeat before its value", {"--agent", "codex", "--agent"}, CommandLineError::RepeatedOption},
      {"last option without value", {"--agent"}, CommandLineError::MissingValue},
      {"case differs", with([](auto& a) { a[0] = "--Agent"; }), CommandLineError::UnknownOption},
      {"single dash", with([](auto& a) { a[0] = "-agent"; }), CommandLineError::UnknownOption},
      {"4097 bytes", with([](auto& a) { a[5] = std::string(4097, 'x'); }), CommandLineError::ValueTooLong},
      {"2049 two-byte characters", with([](auto& a) {
         a[5].clear();
         // The limit counts bytes, not characters: 2049 characters of two bytes make 4098.
         for (int i = 0; i < 2049; ++i) a[5] += "\xC3\xA9";
       }),
       CommandLineError::ValueTooLong},
      {"value not UTF-8", with([](auto& a) { a[5] = "\xC3("; }), CommandLineError::ValueNotUtf8},
  };
  for (const auto& c : cases) {
    Args args(c.args);
    auto line = parse_command_line(args.span());
    // Stops the test here on an unexpected success, because error() is read next.
    ASSERT_FALSE(line.ok()) << c.name;
    EXPECT_EQ(line.error(), c.error) << c.name;
  }
}

// The largest size allowed; the refusal table holds its neighbour, 4097.
TEST(CommandLine, ValueOf4096BytesIsAccepted) {
  auto a = full();
  a[5] = std::string(4096, 'x');
  Args args(a);
  EXPECT_TRUE(parse_command_line(args.span()).ok());
}

TEST(Revision, Accepted) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  for (const Case& c :
       {Case{"0", 0}, Case{"+5", 5}, Case{"007", 7}, Case{"18446744073709551615", 18446744073709551615ull}}) {
    auto r = parse_revision(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r.value(), c.value) << c.text;
  }
}

// The first text is 2^64, one more than the largest accepted value. The others break the
// digits-only form, except the last, which is all digits but far out of range.
TEST(Revision, Refused) {
  for (const char* text : {"18446744073709551616", "-1", "-0", "1_000", "", "+", "++5", " 1", "1 ", "1.0",
                           "0x10", "99999999999999999999999"}) {
    EXPECT_FALSE(parse_revision(text).ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace hook::run
