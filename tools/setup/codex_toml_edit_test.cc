// Our hooks in codex's config.toml: added beside the user's tables and taken
// away again byte for byte, kept at their positions among the trust tables
// codex writes, and refused where they cannot be edited in place.

#include "setup/codex_toml_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace hook::setup {
namespace {

const AgentWiring& codex() { return *find_wiring("codex"); }

// Only the revision varies between calls, so two installs can be told apart by their --revision
// option alone.
WiringValues values(const char* revision) {
  WiringValues v = {"/opt/bin/hook-adapter", "inst-1", "", "/tmp/c/endpoint.json"};
  v.revision.assign(revision);
  return v;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t found = 0;
  // The search resumes one byte after each match, so overlapping matches would count separately;
  // the words searched for here cannot overlap themselves.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
  return found;
}

// Each handler as "EVENT GROUP-INDEX:HANDLER-INDEX words...", codex's own
// positions, in the file's data order.
std::vector<std::string> positions(const std::string& text) {
  const auto handlers = read_codex_toml_handlers(text);
  // EXPECT is needed here because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_TRUE(handlers) << handlers.why();
  std::vector<std::string> found;
  for (const JsonHandler& handler : handlers.value()) {
    const bool ours = is_our_command(handler.arguments, "codex");
    // An entry is the event plus "ours" or the last word of the command, so "/usr/bin/notify mine"
    // under Stop reads "Stop mine". The place in the list stands for the position.
    found.push_back(handler.event +
                    (ours ? " ours" : " " + (handler.arguments.empty() ? "" : handler.arguments.back())));
  }
  return found;
}

std::vector<std::string> stop_handlers(const std::string& text) {
  std::vector<std::string> stop;
  for (const std::string& handler : positions(text)) {
    // The space after the name keeps out events whose names merely begin with "Stop".
    if (handler.starts_with("Stop ")) stop.push_back(handler);
  }
  return stop;
}

constexpr const char kUserHook[] =
    "[[hooks.Stop]]\n"
    "[[hooks.Stop.hooks]]\n"
    "type = \"command\"\n"
    "command = \"/usr/bin/notify mine\"\n";

// What install writes is what examples/ shows for hand wiring.
TEST(CodexTomlEdit, OurGroupsAreTheExamplesGroups) {
  std::ifstream file(std::string(HOOK_SOURCE_DIR) + "/examples/config/codex-config.toml");
  std::stringstream example;
  example << file.rdbuf();
  const WiringValues placeholders = {"/path/to/hook-adapter", "INSTALLATION", "REVISION", "ENDPOINT"};
  std::string groups;
  for (const std::string_view event : served_events(codex())) {
    // The same line break that edit() puts before each group it adds, so the comparison covers the
    // spacing as well.
    groups += '\n';
    groups += codex_toml_group(codex(), placeholders, event);
  }
  // Only the end of the example is compared, so other settings may come before the groups. An
  // example that cannot be opened reads as empty and fails here.
  EXPECT_TRUE(example.str().ends_with(groups)) << groups;
}

// The rows vary what surrounds the edit. A [[hooks.Stop]] inside a multi-line string must not be
// taken for a table, while the quoted and spaced [[ "hooks" . 'Stop' ]] must be recognised as one.
TEST(CodexTomlEdit, InstallAddsBesideTheUsersTablesAndRemovalGivesBackEveryByte) {
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"a user's hook, a comment, a later table", "# my settings\nmodel = \"o3\"\n\n# my hook\n" +
                                                      std::string(kUserHook) +
                                                      "\n# the interface\n[tui]\nx = 1\n"},
      {"no final line break", std::string(kUserHook) + "timeout = 3"},
      {"CRLF line breaks",
       "model = \"o3\"\r\n\r\n[[hooks.Stop]]\r\n[[hooks.Stop.hooks]]\r\ncommand = \"mine\"\r\n"},
      {"only trust and features",
       "[hooks.state.\"/x/config.toml:stop:0:0\"]\ntrusted_hash = \"sha256:00\"\n\n[features]\nhooks = "
       "true\n"},
      {"no hooks at all", "model = \"o3\"\n"},
      {"an empty file", ""},
      {"brackets in strings and arrays",
       "notes = \"\"\"\n[[hooks.Stop]]\ncommand = \"/opt/bin/hook-adapter\"\n\"\"\"\nmatrix = [\n  [1],  # "
       "[x]\n  ['[y]'],\n]\n" +
           std::string(kUserHook)},
      {"quoted keys, dotted keys, inline tables",
       "a.b = { c = [1, 2], d = \"]\" }\n\"quoted [key]\" = 'x'  # [note]\n[[ \"hooks\" . 'Stop' ]]\n" +
           std::string(kUserHook).substr(std::string("[[hooks.Stop]]\n").size())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto installed = install_codex_toml_hooks(row.text, codex(), values("3"));
    ASSERT_TRUE(installed) << installed.why();
    const std::vector<std::string> found = positions(installed.value());
    EXPECT_EQ(std::count(found.begin(), found.end(), "Stop ours"), 1);
    EXPECT_EQ(count(installed.value(), "--agent codex"), served_events(codex()).size());
    // The second install replaces each group where it stands, so equal values must give equal
    // bytes, with no blank line gained.
    EXPECT_EQ(install_codex_toml_hooks(installed.value(), codex(), values("3")).value(), installed.value())
        << "a second install with the same values changed the file";
    const auto removed = remove_codex_toml_hooks(installed.value(), codex());
    ASSERT_TRUE(removed) << removed.why();
    // For the row without a final line break this depends on give_back_final_line_break, and for
    // the others on the blank line cut with each header.
    EXPECT_EQ(removed.value(), row.text);
    if (row.text.find("\r\n") != std::string::npos) {
      // Equal counts mean that no bare line feed slipped into a CRLF file with the inserted
      // groups.
      EXPECT_EQ(count(installed.value(), "\r\n"), count(installed.value(), "\n"));
    }
  }
}

TEST(CodexTomlEdit, OursGoAfterTheLastHooksTableWithTheUsersHookKeptFirst) {
  const std::string text = std::string(kUserHook) + "\n[tui]\nx = 1\n";
  const auto installed = install_codex_toml_hooks(text, codex(), values("3"));
  ASSERT_TRUE(installed) << installed.why();
  // The insertion point is the end of the user's last hooks table, so the blank line before [tui]
  // stays in front of [tui] and the file's tail is unchanged.
  EXPECT_TRUE(installed->ends_with("timeout = 5\n\n[tui]\nx = 1\n")) << installed.value();
  // The user's Stop group stays group 0; ours is group 1.
  EXPECT_EQ(stop_handlers(installed.value()), (std::vector<std::string>{"Stop mine", "Stop ours"}));
}

// codex's own writer puts [hooks.state."KEY"] tables among ours, and the user
// adds groups after them: a new install replaces ours where they stand, and
// neither install nor removal loses a table that is not ours.
TEST(CodexTomlEdit, OurGroupsKeepTheirPlaceAmongTrustTablesAndLaterGroups) {
  auto installed = install_codex_toml_hooks(kUserHook, codex(), values("3"));
  ASSERT_TRUE(installed) << installed.why();
  std::string text = installed.value();
  // As codex 0.166.0 writes trust: after a group, before the next.
  const std::string trust =
      "[hooks.state.\"/h/config.toml:stop:1:0\"]\ntrusted_hash = \"sha256:11\"\n\n"
      "[hooks.state.\"/h/config.toml:stop:0:0\"]\ntrusted_hash = \"sha256:00\"\n\n";
  // The trust text ends in a blank line, so the SessionStart header still has one before it for
  // removal to take.
  text.insert(text.find("[[hooks.SessionStart]]"), trust);
  // A trust table between one of our group headers and its handler.
  const std::size_t handler = text.find("[[hooks.PreToolUse.hooks]]");
  // Our header and handler are no longer adjacent, so cutting one range from header to handler
  // would lose this trust table.
  text.insert(handler, "[hooks.state.\"/h/config.toml:pre_tool_use:0:0\"]\ntrusted_hash = \"sha256:22\"\n");
  // Stop now holds the user's group, ours and this one, at 0, 1 and 2. Appending ours anew instead
  // of replacing it would move it to 2 and fail the comparison with `before`.
  text += "\n# added later\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = \"/usr/bin/later\"\n";
  const std::vector<std::string> before = positions(text);

  const auto again = install_codex_toml_hooks(text, codex(), values("4"));
  ASSERT_TRUE(again) << again.why();
  EXPECT_EQ(positions(again.value()), before);
  EXPECT_EQ(count(again.value(), "--revision 4"), served_events(codex()).size());
  EXPECT_EQ(count(again.value(), "--revision 3"), 0u);
  // Two entries come from `trust` and one from the PreToolUse insertion.
  EXPECT_EQ(count(again.value(), "trusted_hash"), 3u);
  EXPECT_NE(again->find("# added later\n[[hooks.Stop]]"), std::string::npos) << again.value();

  const auto removed = remove_codex_toml_hooks(again.value(), codex());
  ASSERT_TRUE(removed) << removed.why();
  EXPECT_EQ(count(removed.value(), "trusted_hash"), 3u) << removed.value();
  EXPECT_EQ(positions(removed.value()), (std::vector<std::string>{"Stop mine", "Stop /usr/bin/later"}));
  EXPECT_EQ(removed->find("--agent codex"), std::string::npos) << removed.value();
}

TEST(CodexTomlEdit, AHandlerOfOursInAUsersGroupGoesAloneAndARenamedAdapterIsStillOurs) {
  WiringValues renamed = values("3");
  // The new file name shows that recognition does not depend on the adapter's path.
  renamed.adapter = "/opt/hook-adapter-1.4";
  const auto installed = install_codex_toml_hooks(kUserHook, codex(), renamed);
  ASSERT_TRUE(installed) << installed.why();
  std::string text = installed.value();
  // The user moved our Stop handler into their own group.
  const std::size_t ours = text.find("[[hooks.Stop]]", 1);
  // With its header gone, our handler table attaches to the group before it and becomes the second
  // handler of the user's group.
  text.erase(ours, std::string("[[hooks.Stop]]\n").size());
  const auto reinstalled = install_codex_toml_hooks(text, codex(), values("3"));
  ASSERT_TRUE(reinstalled) << reinstalled.why();
  EXPECT_EQ(count(reinstalled.value(), "hook-adapter-1.4"), 0u) << reinstalled.value();
  // The old handler is cut from the user's group, which stays, and ours returns in a new group
  // after it.
  EXPECT_EQ(stop_handlers(reinstalled.value()), (std::vector<std::string>{"Stop mine", "Stop ours"}));
  const auto removed = remove_codex_toml_hooks(reinstalled.value(), codex());
  ASSERT_TRUE(removed) << removed.why();
  EXPECT_EQ(positions(removed.value()), std::vector<std::string>{"Stop mine"});
  // Only the beginning is compared: the blank line that stood before the erased header is not part
  // of a handler cut and remains.
  EXPECT_TRUE(removed->starts_with(kUserHook)) << removed.value();
}

TEST(CodexTomlEdit, RefusesWhatItCannotEditInPlace) {
  // The full set of options makes this command count as ours; otherwise the last two rows would
  // look like a user's hooks and be left alone without a refusal.
  const std::string ours_inline =
      "command = \"/opt/bin/hook-adapter --agent codex --agent-version 0.166.0 "
      "--installation i --revision 1 --endpoint /e --event Stop\"";
  const struct {
    std::string text;
    const char* why;
  } rows[] = {
      {"a = \n", "not valid TOML"},
      {"[hooks]\nSessionStart = [{ hooks = [] }]\n", "would not fit"},
      {"[[hooks.Stop]]\nhooks = [{ type = \"command\", " + ours_inline + " }]\n",
       "cannot edit them in place"},
      {"[[hooks.Stop]]\n[[hooks.Stop.hooks]]\n" + ours_inline + "\n[hooks.Stop.hooks.env]\nA = \"1\"\n",
       "cannot edit them in place"},
  };
  // Each row fails at a different point: the first parse; the parse after the edit, because
  // [[hooks.SessionStart]] cannot extend an inline array; and twice the final comparison, once for
  // a handler that has no section of its own and once for a group skipped because of its env
  // table.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto installed = install_codex_toml_hooks(row.text, codex(), values("3"));
    // The assertion ends the test on an unexpected success, before why() is asked for a reason.
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.why().find(row.why), std::string::npos) << installed.why();
  }
}

TEST(CodexTomlEdit, TellsOurHooksFromOthers) {
  // Installing into empty text gives a file with no hooks but ours, the base for the last two
  // rows.
  const std::string ours = install_codex_toml_hooks("", codex(), values("3")).value();
  const struct {
    const char* name;
    std::string text;
    bool ours;
    bool others;
  } rows[] = {
      {"nothing", "model = \"o3\"\n", false, false},
      {"trust alone", "[hooks.state.\"k\"]\ntrusted_hash = \"sha256:00\"\n", false, false},
      {"an empty event", "[hooks]\nStop = []\n", false, false},
      {"a user's hook", kUserHook, false, true},
      {"a group without handlers", "[[hooks.Stop]]\n", false, true},
      {"ours alone", ours, true, false},
      {"ours and a user's", ours + kUserHook, true, true},
  };
  // An empty event array has no group and sets neither flag, while a group without handlers counts
  // as another's. In the last row the user's Stop group follows ours as a second group, so both
  // flags are set.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto kinds = codex_toml_hook_kinds(row.text, codex());
    ASSERT_TRUE(kinds) << kinds.why();
    EXPECT_EQ(kinds->ours, row.ours);
    EXPECT_EQ(kinds->others, row.others);
  }
}

}  // namespace
}  // namespace hook::setup
