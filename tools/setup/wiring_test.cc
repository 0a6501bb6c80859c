// How our entries are recognised (by their six options, whatever the
// program is called), and which values may go into a configuration file.

#include "setup/wiring.h"

#include <gtest/gtest.h>

#include <string>

namespace hook::setup {
namespace {

// Lets the rows below be written as plain literals, converted to the vector of strings that the
// parser takes.
std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// First sends a generated command through the parser and compares the fields, then tries
// hand-written variants that each differ from a valid command in one respect.
TEST(OurCommand, IsExactlyTheSixOptionsWhateverTheProgramIsCalled) {
  // The lookup result is dereferenced unchecked, which holds because "codex" is in the wiring
  // table.
  const auto ours =
      hook_arguments(*find_wiring("codex"), {"/opt/bin/hook-adapter-1.4", "inst-1", "3", "/e.json"}, "Stop");
  const auto parsed = parse_our_command(ours);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->program, "/opt/bin/hook-adapter-1.4");
  EXPECT_EQ(parsed->agent, "codex");
  EXPECT_EQ(parsed->installation, "inst-1");
  EXPECT_EQ(parsed->revision, "3");
  EXPECT_EQ(parsed->endpoint, "/e.json");
  EXPECT_EQ(parsed->event, "Stop");

  // The refused rows reach different checks. The extra option makes 15 words and the wrapper 14,
  // so both fail on the count. The repeated and the unknown option keep the count at 13 and fail
  // in the loop over the pairs. The other agent's command parses well and is turned down only by
  // the comparison of names.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool ours;
  } rows[] = {
      {"another program name",
       words({"adapter", "--agent", "codex", "--agent-version", "1", "--installation", "i", "--revision", "3",
              "--endpoint", "/e", "--event", "Stop"}),
       true},
      {"options in another order",
       words({"/x/hook-adapter", "--event", "Stop", "--endpoint", "/e", "--revision", "3", "--installation",
              "i", "--agent-version", "1", "--agent", "codex"}),
       true},
      {"a counting hook's extra option",
       words({"/x/hook-adapter", "--agent", "codex", "--agent-version", "1", "--installation", "i",
              "--revision", "3", "--endpoint", "/e", "--event", "Stop", "--count-only", "yes"}),
       false},
      {"a wrapper's extra word",
       words({"/usr/bin/nice", "/x/hook-adapter", "--agent", "codex", "--agent-version", "1",
              "--installation", "i", "--revision", "3", "--endpoint", "/e", "--event", "Stop"}),
       false},
      {"an option twice, one missing",
       words({"/x/hook-adapter", "--agent", "codex", "--agent", "codex", "--installation", "i", "--revision",
              "3", "--endpoint", "/e", "--event", "Stop"}),
       false},
      {"an unknown option in a known one's place",
       words({"/x/hook-adapter", "--agent", "codex", "--agent-version", "1", "--installation", "i",
              "--revision", "3", "--endpoint", "/e", "--events", "Stop"}),
       false},
      {"only some options", words({"/x/hook-adapter", "--agent", "codex", "--event", "Stop"}), false},
      {"another agent's",
       words({"/x/hook-adapter", "--agent", "kimi-code", "--agent-version", "1", "--installation", "i",
              "--revision", "3", "--endpoint", "/e", "--event", "Stop"}),
       false},
      {"nothing", {}, false},
  };
  for (const auto& row : rows) {
    // The row's name is printed on failure, since the loop gives every row the same source line.
    EXPECT_EQ(is_our_command(row.arguments, "codex"), row.ours) << row.name;
  }
}

// An empty problem means that the value is accepted. The rows lie close to the limits: C2 9B is
// refused as a control character while C2 A0 is accepted, and quotes and backslashes pass because
// the writers escape them.
TEST(ValueProblem, RefusesWhatNoConfigurationStringCanCarry) {
  // The literal with \x9b is split in two because a hex escape takes in every hex digit that
  // follows, and the 2 of "2J" would become part of it.
  const struct {
    const char* value;
    const char* problem;
  } rows[] = {
      {"/Users/anna/Library/endpoint.json", ""},
      {"/Users/ånna/プロジェクト/🦀/endpoint.json", ""},
      {"inst \"quoted\" 'and' \\back", ""},
      {"/run/\xff\xfe/endpoint.json", "is not valid UTF-8"},
      {"/run/\xc3", "is not valid UTF-8"},      // cut short
      {"/run/\xc0\xaf", "is not valid UTF-8"},  // overlong '/'
      {"inst\x1b]0;title\x07", "holds a control character"},
      {"inst\n2", "holds a control character"},
      {"inst\x7f", "holds a control character"},
      {"inst\xc2\x9b"
       "2J",
       "holds a control character"},  // C1 CSI
      {"inst\xc2\xa0", ""},           // no-break space is text
  };
  for (const auto& row : rows) EXPECT_EQ(value_problem(row.value), row.problem) << row.value;
}

// Ties the writer to the reader: a change to the template's property lines that plugin_values
// cannot follow fails here. The quotes in the adapter path make the reader step over escaped
// quotes.
TEST(PluginValues, ReadBackWhatThePluginWasWrittenWith) {
  const WiringValues values = {"/opt/a \"b\"/hook-adapter", "inst-1", "3", "/run/c/endpoint.json"};
  const auto read = plugin_values(opencode_plugin(values));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->adapter, values.adapter);
  EXPECT_EQ(read->installation, values.installation);
  EXPECT_EQ(read->revision, values.revision);
  EXPECT_EQ(read->endpoint, values.endpoint);
  // A plugin without the four properties must give nullopt, not empty values.
  EXPECT_FALSE(plugin_values("export const Plugin = async () => ({});\n"));
}

// The plugin's four values are filled in one pass: a value that spells one
// of the placeholders is left as it is, wherever that placeholder comes.
TEST(OpenCodePlugin, ValuesThatSpellAPlaceholderAreNotFilledAgain) {
  // The placeholders' words without their quotes: once json_string has quoted such a value, it
  // looks exactly like the placeholder in the template.
  const char* const placeholders[] = {"/path/to/hook-adapter", "INSTALLATION", "REVISION", "ENDPOINT"};
  struct Row {
    std::string name;
    WiringValues values;
  };
  std::vector<Row> rows;
  for (const char* placeholder : placeholders) {
    rows.push_back({std::string("installation ") + placeholder,
                    {"/opt/hook-adapter", placeholder, "12", "/run/c/endpoint.json"}});
  }
  // Here each value spells a placeholder belonging to another setting. Filled one after another,
  // the adapter "ENDPOINT" would be replaced again when the endpoint's turn came.
  rows.push_back({"every value another's placeholder",
                  {"ENDPOINT", "REVISION", "INSTALLATION", "/path/to/hook-adapter"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plugin = opencode_plugin(row.values);
    const WiringValues& v = row.values;
    // Whole lines are compared, with property name and trailing comment, so a value that landed in
    // the wrong setting cannot satisfy the search.
    for (const std::string& line :
         {"  adapter: \"" + v.adapter + "\", // HOOK_ADAPTER_PATH\n",
          "  installation: \"" + v.installation + "\", // HOOK_ADAPTER_INSTALLATION\n",
          "  revision: \"" + v.revision + "\", // HOOK_ADAPTER_REVISION\n",
          "  endpoint: \"" + v.endpoint + "\", // HOOK_ADAPTER_ENDPOINT"}) {
      EXPECT_NE(plugin.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace hook::setup
