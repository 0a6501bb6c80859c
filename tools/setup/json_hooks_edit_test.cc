// The order-preserving JSON edit: install and uninstall are inverse on texts
// of every shape the user may have left, our entries are replaced rather than
// added twice, the user's handlers stay, and what the file format forbids is
// refused.

#include "setup/json_hooks_edit.h"

#include <gtest/gtest.h>

#include <set>

namespace hook::setup {
namespace {

// Feeds settings texts through install, a second install and removal, and compares whole results
// byte for byte. The helpers below supply two agents' wirings and one fixed set of values, which
// our_events uses again to check what it reads back. Nothing is shared between tests, and no test
// touches a file: texts go in and come out as strings. The last test covers the shell quoting and
// splitting that recognising a handler's command line rests on.
const AgentWiring& claude() { return *find_wiring("claude-code"); }
const AgentWiring& codex() { return *find_wiring("codex"); }

// The space in the program path is deliberate: where a handler holds one command line, it reads
// back as the same arguments only if quoting and splitting agree.
WiringValues values(std::string revision = "3") {
  return {"/opt/hook adapter/hook-adapter", "inst-1", std::move(revision), "/tmp/c/endpoint.json"};
}

// The events that have a hook of this agent. Other handlers are skipped. The arguments are
// compared with the default values(), so a text installed with another revision fails here.
std::set<std::string> our_events(std::string_view text, const AgentWiring& wiring) {
  std::set<std::string> events;
  const auto handlers = read_json_handlers(text);
  EXPECT_TRUE(handlers) << handlers.why();
  for (const JsonHandler& handler : handlers.value()) {
    if (starts_adapter_for(handler.arguments, agent_name(wiring))) {
      EXPECT_TRUE(events.insert(handler.event).second) << "two hooks for " << handler.event;
      EXPECT_EQ(handler.arguments, hook_arguments(wiring, values(), handler.event));
    }
  }
  return events;
}

// For "{}", install adds the "hooks" member and one space after it. Once the last event is
// reached, removal sees that space after the closing brace of "hooks" and cuts both, leaving "{}"
// rather than dropping more.
TEST(JsonHooksEdit, InstallThenUninstallGivesBackTheBytesForEveryShape) {
  const char* const texts[] = {
      "{}",
      "{ }\n",
      "{\"a\":1}",
      "{\"hooks\":{}}",
      "{\"hooks\": {\n  }\n}\n",
      "{\"hooks\":{\"Stop\":[]}}",
      "{ \"hooks\" : { \"Stop\" : [ ] , \"Custom\" : [ {\"hooks\": []} ] } }",
      "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"say done\"}]}]}, \"z\": [1, 2]}",
      // One text over two lines (the parentheses say the joining is meant).
      ("{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\"matcher\": \"Bash\", \"hooks\": []},\n      "
       "{\"hooks\": []}\n    ]\n  }\n}"),
      "{\r\n\t\"hooks\": {\r\n\t}\r\n}",
      // The layout of a file install creates, but the user's all the same.
      "{\n}\n",
  };
  for (const AgentWiring* wiring : {&claude(), &codex()}) {
    const std::vector<std::string_view> served = served_events(*wiring);
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(agent_name(*wiring)) + ": " + text);
      const auto installed = install_json_hooks(text, *wiring, values());
      ASSERT_TRUE(installed) << installed.why();
      // Equal sets, with the duplicate check in our_events, mean exactly one hook for each served
      // event.
      EXPECT_EQ(our_events(installed.value(), *wiring), std::set<std::string>(served.begin(), served.end()));
      // The second install swaps each group of ours for a mark and puts the new group in the
      // mark's place, so equal values must give equal bytes.
      const auto again = install_json_hooks(installed.value(), *wiring, values());
      ASSERT_TRUE(again);
      EXPECT_EQ(again.value(), installed.value());
      const auto removed = remove_json_hooks(again.value(), *wiring);
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed.value(), text);
      // The text "{\n}\n" is the hard case: removal gives the bare object here too, and only the
      // space kept before its last line break shows that the user had it first.
      EXPECT_FALSE(holds_only_our_json_hooks(installed.value(), *wiring)) << "uninstall would remove it";
    }
  }
}

TEST(JsonHooksEdit, OnlyWhatInstallWritesWhereThereWasNoFileIsOursAlone) {
  const std::string created = install_json_hooks("", claude(), values()).value();
  EXPECT_EQ(created, render_configuration(claude(), values()));
  EXPECT_TRUE(holds_only_our_json_hooks(created, claude()));
  // Revision 9 is as much ours as 3: handlers are recognised without knowing the values they were
  // installed with.
  EXPECT_TRUE(holds_only_our_json_hooks(render_configuration(codex(), values("9")), codex()));
  EXPECT_FALSE(holds_only_our_json_hooks(created, codex()));
  // Removal leaves this text as it is, so it equals the bare object without ever having held a
  // hook of ours. It must count as the user's.
  EXPECT_FALSE(holds_only_our_json_hooks("{\n}\n", claude()));
  std::string with_setting = created;
  // Goes right after the opening brace. Removal then leaves this member behind, so the result is
  // not the bare object.
  with_setting.insert(1, "\n  \"model\": \"opus\",");
  EXPECT_FALSE(holds_only_our_json_hooks(with_setting, claude()));
}

TEST(JsonHooksEdit, NewValuesReplaceOurEntriesAndNoOneElses) {
  const std::string user =
      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})";
  const auto old_install = install_json_hooks(user, claude(), values("3"));
  ASSERT_TRUE(old_install);
  const auto new_install = install_json_hooks(old_install.value(), claude(), values("4"));
  ASSERT_TRUE(new_install);
  // Replacing must end where a fresh install ends: our Stop group stays second, after the user's,
  // and no trace of the old one is left.
  EXPECT_EQ(new_install.value(), install_json_hooks(user, claude(), values("4")).value());
  EXPECT_NE(new_install->find("say done"), std::string::npos);
  EXPECT_EQ(new_install->find("\"3\""), std::string::npos);
  // One agent's entries are not another's.
  const auto both = install_json_hooks(new_install.value(), codex(), values());
  ASSERT_TRUE(both);
  EXPECT_EQ(remove_json_hooks(both.value(), codex()).value(), new_install.value());
}

// codex trusts a hook by its place (event, group, handler): a group the user
// added after ours must not push ours down when install runs again.
TEST(JsonHooksEdit, OurGroupsKeepTheirPlaceWhenInstalledAgain) {
  const std::string user_group = R"({"hooks": [{"type": "command", "command": "say done"}]})";
  const auto first = install_json_hooks("{}", codex(), values("3"));
  ASSERT_TRUE(first);
  // The user appends a Stop group after ours.
  const std::string ours_stop = json_hook_group(codex(), values("3"), "Stop");
  std::string edited = first.value();
  const std::size_t at = edited.find(ours_stop);
  ASSERT_NE(at, std::string::npos);
  // Stop is now [ours, user's]. Removing ours and adding it again would append it, moving it from
  // index 0 to index 1.
  edited.insert(at + ours_stop.size(), ", " + user_group);

  const auto same = install_json_hooks(edited, codex(), values("3"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same.value(), edited) << "the same values again must change nothing";

  const auto renewed = install_json_hooks(edited, codex(), values("4"));
  ASSERT_TRUE(renewed);
  const std::string new_stop = json_hook_group(codex(), values("4"), "Stop");
  const std::size_t ours_at = renewed->find(new_stop);
  ASSERT_NE(ours_at, std::string::npos);
  EXPECT_LT(ours_at, renewed->find("say done")) << renewed.value();
  EXPECT_EQ(renewed->find("\"3\""), std::string::npos);
  // Both texts differ only in our groups, so removal must bring them to the same bytes, with the
  // user's group alone in Stop.
  EXPECT_EQ(remove_json_hooks(renewed.value(), codex()).value(), remove_json_hooks(edited, codex()).value());
}

TEST(JsonHooksEdit, OurHandlerInsideAUsersGroupIsTakenOutAlone) {
  // Ours whatever the program is called, and whatever values it was given.
  const std::string command =
      "/old/place/adapter-0.9 --agent codex --agent-version 0.1 --installation old --revision 1 --endpoint "
      "/old/endpoint.json --event Stop";
  const std::string text =
      R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"}, )"
      R"({"type": "command", "command": ")" +
      command + R"("}]}]}})";
  // One of the two handlers is ours, so the group stays and the cut runs from the end of the first
  // handler to the end of ours, taking the comma and space along.
  const auto removed = remove_json_hooks(text, codex());
  ASSERT_TRUE(removed);
  EXPECT_EQ(
      removed.value(),
      R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}]}})");
}

TEST(JsonHooksEdit, RefusesWhatIsNotASettingsObject) {
  // The last two kinds of refusal, for a wrong type of "hooks" or "Stop", come from insert_one,
  // after the text has passed as a JSON object. Edits made by then are in a working copy, which a
  // refusal does not return.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"{\"hooks\": {", "not valid JSON"},
      {"[]", "not a JSON object"},
      {"{\"hooks\": {}, \"hooks\": {}}", "names the same member twice"},
      {"{\"hooks\": []}", "\"hooks\" member is not an object"},
      {"{\"hooks\": {\"Stop\": {}}}", "\"Stop\" is not an array"},
      {"// comment\n{}", "not valid JSON"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const auto installed = install_json_hooks(row.text, claude(), values());
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.why().find(row.why), std::string::npos) << installed.why();
  }
}

TEST(ShellWords, QuotedWordsSplitBackIntoTheSameArguments) {
  // Each word tries one hazard: a space, either quote, a dollar sign that must not expand, and an
  // empty word that must not vanish from the list.
  const std::vector<std::string> words = {
      "/opt/hook adapter/hook-adapter", "it's", "a\"b", "$HOME", "", "plain-1.2/x"};
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  EXPECT_EQ(shell_split(line), words);
  EXPECT_EQ(shell_quote("plain-1.2/x"), "plain-1.2/x");
  // Inside double quotes a backslash keeps the quote after it, and outside them it keeps a space,
  // so this line is three words.
  EXPECT_EQ(shell_split(R"(a "b \"c\"" d\ e)"), (std::vector<std::string>{"a", "b \"c\"", "d e"}));
  // An unclosed quote gives no words at all, not the part before it.
  EXPECT_TRUE(shell_split("unbalanced 'quote").empty());
}

}  // namespace
}  // namespace hook::setup
