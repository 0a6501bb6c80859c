// hook-adapter-setup as a program, in a temporary HOME: print writes what
// examples/ shows, install and uninstall round-trip every realistic fixture
// byte for byte, refusals change nothing, and doctor tells a healthy wiring
// from each way it breaks, against a real hook-collector.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collector/collector_process.h"
#include "json/writer.h"
#include "setup/codex_toml_edit.h"
#include "setup/json_hooks_edit.h"
#include "setup/toml_hooks_edit.h"
#include "setup/wiring.h"
#include "support/agent_pins.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

namespace fs = std::filesystem;
using setup::AgentWiring;

// The build defines these three macros as string literals. examples/ and the fixtures are read
// below the source root, the setup program is started as a child process, and the adapter's path
// is the value most tests give to --adapter.
const std::string kSource = HOOK_SOURCE_DIR;
const std::string kSetup = HOOK_SETUP_PATH;
const std::string kAdapter = HOOK_ADAPTER_PATH;

// Where install puts each agent's configuration, below HOME.
const std::map<std::string, std::string> kConfigPath = {
    {"claude-code", ".claude/settings.json"},
    {"codex", ".codex/hooks.json"},
    {"kimi-code", ".kimi-code/config.toml"},
    {"opencode", ".config/opencode/plugins/hook-adapter-plugin.js"},
};

ChildOutcome run_setup(const std::string& home, const std::vector<std::string>& arguments,
                       const std::string& path = "/usr/bin:/bin") {
  std::vector<std::string> command = {"/usr/bin/env", "HOME=" + home, "PATH=" + path, kSetup};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_child(command);
}

// run_setup from a shell that first runs `prelude` (a working directory, a
// limit): the setup command line follows as "$@".
ChildOutcome run_setup_after(const std::string& prelude, const std::string& home,
                             const std::vector<std::string>& arguments) {
  // The word after the script becomes $0, so "$@" starts at /usr/bin/env. Without that "sh", env
  // itself would be taken as $0 and the shell would try to run the HOME= word. The && keeps setup
  // from running in the wrong directory or without its limit when the prelude fails, and exec
  // makes the child's exit status that of setup itself.
  std::vector<std::string> command = {"/bin/sh",      "-c",           prelude + " && exec \"$@\"", "sh",
                                      "/usr/bin/env", "HOME=" + home, "PATH=/usr/bin:/bin",        kSetup};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_child(command);
}

// Callers rely on the order here. They overwrite element 0 to turn install into print, overwrite
// the last element to name another adapter, and find an option by name to replace the element
// after it. So the subcommand stays first, the adapter's path last, and each value directly behind
// its option.
std::vector<std::string> install_options(const std::string& agent, const std::string& endpoint,
                                         const std::string& revision = "3") {
  return {"install", "--agent",    agent,    "--installation", "inst-1", "--revision",
          revision,  "--endpoint", endpoint, "--adapter",      kAdapter};
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, since
// an empty string is found at every position and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// lstat looks at the entry itself and not at what a link leads to, so a dangling link counts as
// existing. A false result therefore means that no entry of that name could be found, not just
// that no file could be opened.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Follows links, unlike exists(). The mask drops the file type and keeps the permission bits with
// setuid, setgid and sticky. A file that cannot be examined gives 0, which differs from the 0600
// and 0640 the tests expect, so a missing file fails the comparison.
unsigned mode_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The events of our hooks in an installed configuration.
std::vector<std::string> installed_events(const std::string& text, const AgentWiring& wiring) {
  std::vector<std::string> events;
  // Only the TOML block form has a reader of its own here; the other forms are read as JSON. The
  // parse result is used without a check, so this helper is for a configuration that install has
  // just written and not for broken text.
  if (wiring.form == setup::ConfigForm::TomlBlocks) {
    const auto hooks = setup::read_toml_hooks(text);
    for (const auto& hook : hooks.value()) {
      // The agent's name is part of the test for ownership, so the user's own hooks in the same
      // file are left out of the result.
      if (setup::is_our_command(hook.arguments, setup::agent_name(wiring))) events.push_back(hook.event);
    }
  } else {
    const auto handlers = setup::read_json_handlers(text);
    for (const auto& handler : handlers.value()) {
      if (setup::is_our_command(handler.arguments, setup::agent_name(wiring)))
        events.push_back(handler.event);
    }
  }
  // Sorting makes the comparison independent of the order in the file but keeps duplicates. Hooks
  // installed twice give "Stop", "Stop" where the expected list has one "Stop", and the test
  // fails.
  std::sort(events.begin(), events.end());
  return events;
}

// The expected counterpart of installed_events, taken from the wiring table itself. An event added
// to the table is then demanded of install without a change to these tests.
std::vector<std::string> sorted_served(const AgentWiring& wiring) {
  std::vector<std::string> events;
  for (const auto event : setup::served_events(wiring)) events.emplace_back(event);
  std::sort(events.begin(), events.end());
  return events;
}

// Declared ahead because the uninstall test uses it before its definition further down.
std::map<std::string, std::string> snapshot(const std::string& root);

TEST(SetupPrint, EqualsTheExamplesWithTheirPlaceholdersFilled) {
  PrivateDirectory home;
  // The print command below gets no --adapter, so the expected text must name the adapter that
  // lies beside the setup program, which is the default being tested.
  const std::string default_adapter = fs::path(kSetup).parent_path().string() + "/hook-adapter";
  const struct {
    const char* agent;
    const char* example;
  } rows[] = {
      {"claude-code", "config/claude-code-settings.json"},
      {"codex", "config/codex-hooks.json"},
      {"kimi-code", "config/kimi-code-config.toml"},
      {"opencode", "opencode/hook-adapter-plugin.js"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.agent);
    const ChildOutcome printed =
        run_setup(home.path(), {"print", "--agent", row.agent, "--installation", "inst-7", "--revision", "12",
                                "--endpoint", "/run/c/endpoint.json"});
    ASSERT_EQ(printed.status, 0) << describe(printed);
    std::string expected = read_file(kSource + "/examples/" + row.example);
    const bool plugin = std::string(row.agent) == "opencode";
    // With quotes around both the search text and the replacement, only whole string literals of
    // the plugin are filled in: "REVISION" in quotes becomes "12" in quotes, while a bare REVISION
    // in a comment stays. The other examples hold their placeholders inside longer command
    // strings, so there the bare word is replaced.
    const std::string quote = plugin ? "\"" : "";  // the plugin's comments name the variables, too
    replace_all(expected, quote + "/path/to/hook-adapter" + quote, quote + default_adapter + quote);
    replace_all(expected, quote + "INSTALLATION" + quote, quote + "inst-7" + quote);
    replace_all(expected, quote + "REVISION" + quote, quote + "12" + quote);
    replace_all(expected, quote + "ENDPOINT" + quote, quote + "/run/c/endpoint.json" + quote);
    if (std::string(row.agent) == "kimi-code") {
      // If the example had no [[hooks]] at all, find would return npos and erase would empty the
      // text, so the comparison below would fail rather than pass by accident.
      expected.erase(0, expected.find("[[hooks]]"));  // print leaves out the example's comment lines
    }
    EXPECT_EQ(printed.out, expected);
  }
}

TEST(SetupInstall, EveryFixtureRoundTripsByteForByte) {
  // Each fixture goes through install, the same install again, an install with new values, and
  // uninstall. The steps build on each other: each one starts from the file the step before it
  // left.
  std::vector<fs::path> fixtures;
  for (const auto& entry : fs::directory_iterator(kSource + "/tests/setup/fixtures"))
    fixtures.push_back(entry.path());
  // A directory is listed in no fixed order; sorting makes the fixtures run in the same sequence
  // everywhere.
  std::sort(fixtures.begin(), fixtures.end());
  // The loop would pass without checking anything if the directory were empty, so a minimum number
  // of fixtures is demanded first.
  ASSERT_GE(fixtures.size(), 8u);
  for (const fs::path& fixture : fixtures) {
    const std::string name = fixture.filename().string();
    SCOPED_TRACE(name);
    // rfind with position 0 can match only at the start, so this is a prefix test:
    // codex-own-hooks.json gives codex. A name with neither of the first two prefixes is taken for
    // kimi-code, so fixtures for a further agent need a branch here.
    const std::string agent = name.rfind("claude-code", 0) == 0 ? "claude-code"
                              : name.rfind("codex", 0) == 0     ? "codex"
                                                                : "kimi-code";
    const AgentWiring& wiring = *setup::find_wiring(agent);
    PrivateDirectory home;
    const std::string config = home.path() + "/" + kConfigPath.at(agent);
    fs::create_directories(fs::path(config).parent_path());
    const std::string original = read_file(fixture.string());
    // The mode differs on purpose from the 0600 that a newly created configuration gets. Finding
    // 0640 after the install shows that the mode was carried over and not set afresh.
    write_file(config, original, 0640);

    const ChildOutcome first = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json"));
    ASSERT_EQ(first.status, 0) << describe(first);
    const std::string installed = read_file(config);
    EXPECT_EQ(installed_events(installed, wiring), sorted_served(wiring));
    EXPECT_EQ(read_file(config + ".bak"), original);
    EXPECT_EQ(mode_of(config), 0640u);
    if (agent == "codex") {
      EXPECT_NE(first.out.find("/hooks"), std::string::npos) << "the trust reminder";
    }

    // The same values again must be recognized as already installed: the run says so, and the file
    // keeps its bytes.
    const ChildOutcome second = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json"));
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(config), installed);

    // Both the endpoint and the revision change here. The old endpoint must be gone from the whole
    // file and each event must still be there once, which together show that the hooks were
    // replaced and not added beside the old ones.
    const ChildOutcome moved =
        run_setup(home.path(), install_options(agent, "/run/other/endpoint.json", "4"));
    ASSERT_EQ(moved.status, 0) << describe(moved);
    EXPECT_EQ(read_file(config).find("/run/c/endpoint.json"), std::string::npos);
    EXPECT_EQ(installed_events(read_file(config), wiring), sorted_served(wiring));
    EXPECT_EQ(read_file(config + ".bak"), installed) << "a second install keeps the first one's result";

    // FILE.bak now holds the first install's result and no longer the user's text. Uninstall
    // therefore cannot reach the original bytes by copying the backup; it has to take out exactly
    // what the installs put in.
    const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", agent});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(read_file(config), original);
  }
}

TEST(SetupInstall, WritesTheWholeConfigurationWhereThereWasNone) {
  // One HOME serves all four agents, which works because their configuration paths differ. In each
  // round uninstall runs before install, to cover the case of a missing file.
  PrivateDirectory home;
  for (const auto& [agent, relative] : kConfigPath) {
    SCOPED_TRACE(agent);
    const std::string config = home.path() + "/" + relative;
    const ChildOutcome nothing = run_setup(home.path(), {"uninstall", "--agent", agent});
    EXPECT_EQ(nothing.status, 0) << describe(nothing);
    EXPECT_FALSE(exists(config)) << "uninstall made a file where there was none";
    const ChildOutcome installed = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json"));
    ASSERT_EQ(installed.status, 0) << describe(installed);
    // print accepts the same options as install, so changing the first word is enough to get the
    // text that install should have written.
    std::vector<std::string> print = install_options(agent, "/run/c/endpoint.json");
    print[0] = "print";
    const std::string printed = run_setup(home.path(), print).out;
    // The TOML form alone is wrapped in marker lines, which print leaves out. The expected file is
    // therefore the begin marker, the printed text and the end marker, each marker on a line of
    // its own.
    if (agent == "kimi-code") {
      EXPECT_EQ(read_file(config), std::string(setup::kTomlBeginMarker) + "\n" + printed +
                                       std::string(setup::kTomlEndMarker) + "\n");
    } else {
      EXPECT_EQ(read_file(config), printed);
    }
    // With no earlier file there is no mode to keep and no content to save, so the new file is
    // readable and writable by its owner alone and no FILE.bak appears.
    EXPECT_EQ(mode_of(config), 0600u);
    EXPECT_FALSE(exists(config + ".bak"));
  }
}

// What install created from nothing, uninstall removes with the directories
// it made, also after a second install with new values; a file of the user's
// that is nothing but an empty object is given back, not removed.
TEST(SetupUninstall, LeavesNothingOfWhatInstallCreatedFromNothing) {
  for (const auto& [agent, relative] : kConfigPath) {
    SCOPED_TRACE(agent);
    // A fresh HOME for each agent lets the last check demand a completely empty tree, with nothing
    // left over from another agent.
    PrivateDirectory home;
    ASSERT_EQ(run_setup(home.path(), install_options(agent, "/run/c/endpoint.json")).status, 0);
    // Revision 4 in place of 3 makes this install rewrite the file. What it replaces is wholly our
    // own text, so the output must not mention a backup.
    const ChildOutcome again = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json", "4"));
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out.find(".bak"), std::string::npos) << again.out;
    const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", agent});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    // snapshot lists directories too, so an empty result also rules out a leftover .claude or
    // .config and a forgotten FILE.bak. The parentheses around the map type are needed: without
    // them the macro would take the comma between its template arguments as the end of an
    // argument.
    EXPECT_EQ(snapshot(home.path()), (std::map<std::string, std::string>{}));
  }
  PrivateDirectory home;
  fs::create_directories(home.path() + "/.claude");
  const std::string config = home.path() + "/" + kConfigPath.at("claude-code");
  // These bytes hold no settings, but the file was there before install. Uninstall must tell it
  // apart from a file that install created, and bring back these exact bytes.
  write_file(config, "{\n}\n");
  ASSERT_EQ(run_setup(home.path(), install_options("claude-code", "/run/c/endpoint.json")).status, 0);
  ASSERT_EQ(run_setup(home.path(), {"uninstall", "--agent", "claude-code"}).status, 0);
  EXPECT_EQ(read_file(config), "{\n}\n");
}

// Every file of a directory tree with its bytes: "changed nothing" is this
// staying the same.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are full paths, so two snapshots can be compared only when they are of the same root.
  // Modes and times are not recorded; a test that cares about a mode has to check it with mode_of.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // Links are tested first because is_regular_file follows them, and a link would otherwise be
    // recorded as its target's bytes. Whatever is neither a link nor a regular file gets the last
    // text, a FIFO included; it is never opened, since reading a FIFO without a writer would block
    // the test.
    files[path] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                  : entry.is_regular_file() ? read_file(path)
                                            : "(directory)";
  }
  return files;
}

TEST(SetupInstall, RefusesWhatItCannotSafelyEditAndChangesNothing) {
  // The target of the link that leads out of HOME. It lives outside the loop and is compared
  // around each command, so a write that went through the link would be noticed even though HOME
  // itself looked unchanged.
  PrivateDirectory elsewhere;
  write_file(elsewhere.file("settings.json"), "{}\n");
  // A row describes the file by `text`, by `arrange`, or by both. uninstall_refused defaults to
  // true, and only the inline hooks array sets it to false: that file parses, and it is just the
  // adding of hooks that does not fit.
  const struct {
    const char* name;
    const char* agent;
    const char* text;
    std::function<void(const std::string& config)> arrange;
    const char* why;
    bool uninstall_refused = true;  // a file uninstall can still read stays its business
  } rows[] = {
      {"unparsable JSON", "claude-code", "{\"hooks\": {\"Stop\": [}\n", nullptr, "not valid JSON"},
      {"comments in JSON", "codex", "{\n  // mine\n}\n", nullptr, "not valid JSON"},
      {"unparsable TOML", "kimi-code", "[models\nx = 1\n", nullptr, "not valid TOML"},
      {"inline hooks array", "kimi-code", "hooks = []\n", nullptr, "would not fit", false},
      {"link out of HOME", "claude-code", nullptr,
       [&](const std::string& config) {
         ASSERT_EQ(::symlink(elsewhere.file("settings.json").c_str(), config.c_str()), 0);
       },
       "symbolic link"},
      {"dangling link", "codex", nullptr,
       [](const std::string& config) { ASSERT_EQ(::symlink("/nonexistent/hooks.json", config.c_str()), 0); },
       "symbolic link to nothing"},
      {"read-only file", "claude-code", "{}\n",
       [](const std::string& config) { ::chmod(config.c_str(), 0444); }, "read-only"},
      {"nesting too deep", "codex", nullptr,
       [](const std::string& config) {
         // The outer object and 200 arrays make 201 levels, well past the limit of 127 that the
         // message names. The brackets are balanced, so depth is the only thing wrong with this
         // file.
         write_file(config, "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}\n");
       },
       "nest too deep: more than 127 levels"},
      {"TOML nesting too deep", "kimi-code", nullptr,
       [](const std::string& config) {
         // 300 balanced arrays against a limit of 256 levels, again in a file that is otherwise
         // well formed.
         write_file(config, "a = " + std::string(300, '[') + std::string(300, ']') + "\n");
       },
       "nest too deep: more than 256 levels"},
      {"too large", "claude-code", nullptr,
       [](const std::string& config) {
         // 5 << 20 is 5,242,880 characters, and with the 9 bytes around them the file is clearly
         // past 4 MiB, which is 4,194,304 bytes.
         write_file(config, "{\"a\": \"" + std::string(5 << 20, 'x') + "\"}");
       },
       "larger than 4 MiB"},
      {"FIFO", "codex", nullptr,
       [](const std::string& config) { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, "not a regular file"},
      {"hand-edited opencode plugin", "opencode", nullptr,
       [](const std::string& config) {
         // The plugin exactly as setup renders it for revision 3, plus one line of the user's.
         // Both commands must refuse it: install would overwrite that line, and uninstall would
         // delete it with the file.
         write_file(config,
                    setup::opencode_plugin({kAdapter, "inst-1", "3", "/run/c/endpoint.json"}) + "// mine\n");
       },
       "not the plugin hook-adapter-setup writes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateDirectory home;
    const std::string config = home.path() + "/" + kConfigPath.at(row.agent);
    fs::create_directories(fs::path(config).parent_path());
    // The text is written before `arrange` runs, and the read-only row depends on that order: its
    // chmod needs the file to exist.
    if (row.text != nullptr) write_file(config, row.text);
    if (row.arrange) row.arrange(config);
    const auto before = snapshot(home.path());
    const auto elsewhere_before = snapshot(elsewhere.path());
    // Both commands run on the same HOME one after the other. That is sound because the first is
    // required to leave everything as it was, which the snapshot comparison checks before the
    // second starts.
    std::vector<std::vector<std::string>> commands = {
        install_options(row.agent, "/run/c/endpoint.json", "4")};
    if (row.uninstall_refused) commands.push_back({"uninstall", "--agent", row.agent});
    for (const std::vector<std::string>& command : commands) {
      const ChildOutcome refused = run_setup(home.path(), command);
      // Status 1 stands for a refusal because of what was found on disk; option values that are
      // wrong in themselves end with 2, as a later test shows. Each refusal must give its reason
      // and also say that nothing changed.
      EXPECT_EQ(refused.status, 1) << describe(refused);
      EXPECT_NE(refused.err.find(row.why), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("nothing changed"), std::string::npos) << refused.err;
      EXPECT_EQ(snapshot(home.path()), before);
      EXPECT_EQ(snapshot(elsewhere.path()), elsewhere_before);
    }
  }
}

// How many hooks of ours the codex file holds (none when it is missing or
// cannot be read).
std::size_t our_codex_hooks_in(const std::string& path) {
  if (!exists(path)) return 0;
  const std::string text = read_file(path);
  // The two codex files have different syntax, so the ending of the name picks the reader.
  const auto handlers =
      path.ends_with(".toml") ? setup::read_codex_toml_handlers(text) : setup::read_json_handlers(text);
  // Unparsable text counts as holding none of our hooks. The row whose config.toml is just "[tui"
  // needs this, because the test also counts the hooks in the file that install did not choose.
  if (!handlers) return 0;
  return static_cast<std::size_t>(std::count_if(handlers->begin(), handlers->end(), [](const auto& handler) {
    return setup::is_our_command(handler.arguments, "codex");
  }));
}

// codex reads a layer's hooks from hooks.json and from config.toml's tables,
// and warns on every run when both hold some: install writes into config.toml
// where the user keeps hooks there, keeps ours in the file they are in, and
// never leaves ours in both files.
TEST(SetupInstallCodex, WritesIntoConfigTomlWhereTheUserKeepsHooksAndNeverIntoBothFiles) {
  const AgentWiring& codex = *setup::find_wiring("codex");
  // A config.toml with a hook of the user's between other settings. Ours have to go in and come
  // out again without disturbing the comment, the model line or the [tui] table.
  const std::string user_hook =
      "# mine\nmodel = \"o3\"\n\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = \"command\"\n"
      "command = \"/usr/bin/notify mine\"\n\n[tui]\nx = 1\n";
  // This text has a table below hooks, but it is only trust state and no hook. It must not count
  // as a file where the user keeps hooks, so install is expected to choose hooks.json.
  const std::string trust_only = "model = \"o3\"\n\n[hooks.state.\"k\"]\ntrusted_hash = \"sha256:00\"\n";
  // Revision 2, while the install below uses 3. Rows that start with hooks of ours therefore hold
  // outdated ones, and the first install has something to change in each of them.
  const setup::WiringValues old_values = {kAdapter, "inst-1", "2", "/run/c/endpoint.json"};
  const std::string ours_json = setup::render_configuration(codex, old_values);
  const std::string user_and_ours_toml =
      setup::install_codex_toml_hooks(user_hook, codex, old_values).value();
  const std::string ours_toml = setup::install_codex_toml_hooks(trust_only, codex, old_values).value();
  // into_toml names the file that must hold our hooks after install, and `says` is a part of the
  // message that explains the choice. Where ours are in config.toml beforehand,
  // toml_after_uninstall is the text without them and differs from `toml`; in the other rows the
  // two are equal.
  const struct {
    const char* name;
    const char* json;  // hooks.json before; null: none
    std::string toml;
    bool into_toml;
    const char* says;
    std::string toml_after_uninstall;
  } rows[] = {
      {"the user's hook in config.toml", nullptr, user_hook, true,
       "holds hooks of yours, so ours go there too", user_hook},
      {"config.toml with trust and settings only", nullptr, trust_only, false,
       "hook-adapter hooks written to", trust_only},
      {"ours in hooks.json already", ours_json.c_str(), user_hook, false, "to move ours there, uninstall",
       user_hook},
      {"ours in both files", ours_json.c_str(), user_and_ours_toml, true, "removed ", user_hook},
      {"ours alone in config.toml", nullptr, ours_toml, true, "hook-adapter hooks written to", trust_only},
      {"config.toml that is not TOML", nullptr, "[tui\n", false,
       "so it is left alone, and hooks.json is used", "[tui\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateDirectory home;
    const std::string json = home.path() + "/.codex/hooks.json";
    const std::string toml = home.path() + "/.codex/config.toml";
    fs::create_directories(home.path() + "/.codex");
    if (row.json != nullptr) write_file(json, row.json);
    write_file(toml, row.toml);
    const auto before = snapshot(home.path());
    const std::vector<std::string> install = install_options("codex", "/run/c/endpoint.json");

    // The dry run comes first, on the untouched files, and must name the same target as the real
    // install after it. The +++ line of the diff shows which file was chosen.
    std::vector<std::string> dry_run = install;
    dry_run.push_back("--dry-run");
    const ChildOutcome shown = run_setup(home.path(), dry_run);
    ASSERT_EQ(shown.status, 0) << describe(shown);
    EXPECT_NE(shown.out.find("+++ " + (row.into_toml ? toml : json)), std::string::npos) << shown.out;
    EXPECT_EQ(snapshot(home.path()), before) << "--dry-run wrote";

    const ChildOutcome first = run_setup(home.path(), install);
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_NE(first.out.find(row.says), std::string::npos) << first.out;
    // The count in the chosen file must equal the number of served events, so a doubled set fails
    // as well as a missing one, and the other file must hold none. In the row with ours in both
    // files this means that hooks.json was cleared while config.toml was updated.
    const std::string with = row.into_toml ? toml : json;
    const std::string without = row.into_toml ? json : toml;
    EXPECT_EQ(our_codex_hooks_in(with), setup::served_events(codex).size());
    EXPECT_EQ(our_codex_hooks_in(without), 0u);
    if (row.json == nullptr && row.into_toml) {
      EXPECT_FALSE(exists(json)) << "hooks.json was created";
    }
    if (!row.into_toml) {
      EXPECT_EQ(read_file(toml), row.toml) << "config.toml was changed";
    }

    // The first install changed what the choice of file depends on, so this run checks that the
    // choice is stable: it must find our hooks where they now are and not move them.
    const ChildOutcome second = run_setup(home.path(), install);
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;

    // One uninstall has to cover both files, since it is not told which one install chose.
    // hooks.json goes away entirely because no row puts anything of the user's into it.
    const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", "codex"});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(read_file(toml), row.toml_after_uninstall);
    EXPECT_FALSE(exists(json)) << "hooks.json, which held only ours, was left";
  }
}

TEST(SetupInstallCodex, RefusesHooksOfOursInConfigTomlThatAreNotTablesOfTheirOwn) {
  PrivateDirectory home;
  fs::create_directories(home.path() + "/.codex");
  const std::string toml = home.path() + "/.codex/config.toml";
  // The command carries all the options by which a hook of ours is known, --event included, so it
  // is recognized. But it sits in an inline array and not in a [[hooks.Stop.hooks]] table, and
  // that is the form the error message says cannot be edited in place.
  write_file(toml, "[[hooks.Stop]]\nhooks = [{ type = \"command\", command = \"" + kAdapter +
                       " --agent codex --agent-version 0.166.0 --installation i --revision 1 --endpoint /e "
                       "--event Stop\" }]\n");
  const auto before = snapshot(home.path());
  // install would have to replace this hook and uninstall would have to remove it, so both must
  // stop with the same message and leave the file alone.
  for (const std::vector<std::string>& command :
       {install_options("codex", "/run/c/endpoint.json"),
        std::vector<std::string>{"uninstall", "--agent", "codex"}}) {
    const ChildOutcome refused = run_setup(home.path(), command);
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_NE(refused.err.find("cannot edit them in place"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(home.path()), before);
  }
}

TEST(SetupInstall, FollowsALinkToAFileOfTheUsersInsideHomeAndKeepsTheLink) {
  PrivateDirectory home;
  fs::create_directories(home.path() + "/dotfiles");
  fs::create_directories(home.path() + "/.claude");
  write_file(home.path() + "/dotfiles/settings.json", "{\"model\": \"opus\"}\n");
  const std::string link = home.path() + "/.claude/settings.json";
  // The target is relative and is resolved from the directory of the link, so ../dotfiles seen
  // from .claude is the dotfiles directory in the same HOME.
  ASSERT_EQ(::symlink("../dotfiles/settings.json", link.c_str()), 0);
  const ChildOutcome installed =
      run_setup(home.path(), install_options("claude-code", "/run/c/endpoint.json"));
  ASSERT_EQ(installed.status, 0) << describe(installed);
  // Renaming a new file onto the link's own path would have put a regular file in its place. The
  // link must survive, and the backup must lie beside the real file in dotfiles.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(installed_events(read_file(link), *setup::find_wiring("claude-code")),
            sorted_served(*setup::find_wiring("claude-code")));
  EXPECT_EQ(read_file(home.path() + "/dotfiles/settings.json.bak"), "{\"model\": \"opus\"}\n");

  // A linked file that holds only our hooks is the user's arrangement all
  // the same: uninstall empties it rather than remove it.
  std::vector<std::string> print = install_options("claude-code", "/run/c/endpoint.json");
  // The linked file is overwritten with exactly what install would write into an empty HOME.
  // Without the link, uninstall would remove such a file; here it has to leave an empty object
  // behind.
  print[0] = "print";
  write_file(home.path() + "/dotfiles/settings.json", run_setup(home.path(), print).out);
  const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", "claude-code"});
  ASSERT_EQ(removed.status, 0) << describe(removed);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "{\n}\n");
}

TEST(SetupInstall, DryRunShowsTheUnifiedDiffAndWritesNothing) {
  PrivateDirectory home;
  const std::string config = home.path() + "/" + kConfigPath.at("codex");
  fs::create_directories(fs::path(config).parent_path());
  // This fixture already has hooks of the user's and an empty UserPromptSubmit array, so the diff
  // has to show removed lines as well as added ones.
  const std::string original = read_file(kSource + "/tests/setup/fixtures/codex-own-hooks.json");
  write_file(config, original);
  std::vector<std::string> command = install_options("codex", "/run/c/endpoint.json");
  command.push_back("--dry-run");
  const auto before = snapshot(home.path());
  const ChildOutcome shown = run_setup(home.path(), command);
  ASSERT_EQ(shown.status, 0) << describe(shown);
  // rfind with position 0 tests that the output starts with this text: nothing may come before the
  // diff, and both header lines name the real configuration path.
  EXPECT_EQ(shown.out.rfind("--- " + config + "\n+++ " + config + "\n@@ -", 0), 0u) << shown.out;
  EXPECT_NE(
      shown.out.find("\n+    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"" + kAdapter),
      std::string::npos)
      << shown.out;
  // The empty array gives way to one with our hook, so its old line appears as removed, with the
  // user's own spacing inside the brackets.
  EXPECT_NE(shown.out.find("\n-    \"UserPromptSubmit\": [ ]\n"), std::string::npos) << shown.out;
  EXPECT_EQ(snapshot(home.path()), before);
}

// Our entries are known by their six options, so an adapter under another
// name (renamed, versioned) is replaced and removed like any other, while a
// user's hooks that start the adapter differently stay.
TEST(SetupInstall, KnowsItsHooksByTheirOptionsWhateverTheAdapterIsCalled) {
  // The test creates no file at this path; only the text of the command matters for telling whose
  // hook it is.
  const std::string versioned = "/opt/bin/hook-adapter-1.4";
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    const AgentWiring& wiring = *setup::find_wiring(agent);
    PrivateDirectory home;
    const std::string config = home.path() + "/" + kConfigPath.at(agent);
    fs::create_directories(fs::path(config).parent_path());
    // A counting hook (an option of its own) and a wrapper (a word before
    // the adapter) of the user's, both for Stop.
    auto handler = [&](const std::vector<std::string>& words) {
      // Two layers of quoting, applied in this order: each word is quoted for the shell, then the
      // whole line is escaped as a JSON string. A reader undoes them the other way round, JSON
      // first and then the shell's words.
      std::string line;
      for (const std::string& word : words) line += (line.empty() ? "" : " ") + setup::shell_quote(word);
      std::string json;
      json::append_string(json, line);
      return R"({"type": "command", "command": )" + json + "}";
    };
    // Both of the user's hooks start from the exact words of a hook of ours and differ by a single
    // one: an extra option at the end here, a program in front for the wrapper. Each must be
    // enough for setup to leave the hook alone.
    std::vector<std::string> counting = setup::hook_arguments(wiring, {versioned, "i", "1", "/e"}, "Stop");
    counting.push_back("--count-only");
    std::vector<std::string> wrapper = setup::hook_arguments(wiring, {versioned, "i", "1", "/e"}, "Stop");
    wrapper.insert(wrapper.begin(), "/usr/bin/nice");
    const std::string original = "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": [" + handler(counting) +
                                 ", " + handler(wrapper) + "]}]\n  }\n}\n";
    write_file(config, original);

    // The first round adds our hooks beside the user's two and the second replaces them. An exact
    // match with the served events also shows that neither of the user's Stop hooks is taken for
    // ours, since that would give Stop more than once.
    for (const char* revision : {"3", "4"}) {
      std::vector<std::string> install = install_options(agent, "/run/c/endpoint.json", revision);
      // The adapter's path is the last element that install_options returns, so this swaps in the
      // versioned name.
      install.back() = versioned;
      const ChildOutcome installed = run_setup(home.path(), install);
      ASSERT_EQ(installed.status, 0) << describe(installed);
      EXPECT_EQ(installed_events(read_file(config), wiring), sorted_served(wiring)) << "one set, not two";
    }
    const std::string text = read_file(config);
    EXPECT_NE(text.find("--count-only"), std::string::npos);
    EXPECT_NE(text.find("/usr/bin/nice"), std::string::npos);
    const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", agent});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(read_file(config), original);
  }
}

// Checked before anything is written: bytes that are not UTF-8 would make
// the JSON file invalid, control characters reach terminals.
TEST(SetupInstall, RefusesValuesThatAreNotPlainTextBeforeWritingAnything) {
  // The bytes 0xff and 0xfe never occur in UTF-8, and 0xe9 opens a three-byte sequence that is not
  // continued. 0xc2 0x9b is different: it is valid UTF-8 for the control character U+009B, so only
  // the check for control characters can catch it. Its literal is split because a hex escape takes
  // in all hex digits that follow, and the 2 would become part of it.
  const struct {
    const char* option;
    const char* value;
    const char* why;
  } rows[] = {
      {"--endpoint", "/run/\xff\xfe/endpoint.json", "--endpoint is not valid UTF-8"},
      {"--installation", "inst-\xe9", "--installation is not valid UTF-8"},
      {"--installation",
       "inst\xc2\x9b"
       "2J",
       "--installation holds a control character"},
      {"--adapter", "/opt/bin/hook-adapter\x1b]0;x\x07", "--adapter holds a control character"},
      {"--endpoint", "/run/c/end\tpoint.json", "--endpoint holds a control character"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // One agent for each syntax, JSON, TOML and JavaScript, since the values must be turned away
    // whatever file they would be written to.
    for (const std::string agent : {"claude-code", "kimi-code", "opencode"}) {
      PrivateDirectory home;
      std::vector<std::string> command = install_options(agent, "/run/c/endpoint.json");
      // Finds the option by name and replaces the element after it, its value. The ASSERT keeps
      // the write from going past the end if install_options ever stopped passing that option.
      const auto at = std::find(command.begin(), command.end(), row.option);
      ASSERT_NE(at, command.end());
      *(at + 1) = row.value;
      const ChildOutcome refused = run_setup(home.path(), command);
      // A bad value is a usage error with status 2, unlike the refusals with status 1 that depend
      // on the files. The empty snapshot shows that not even the configuration's directory was
      // made.
      EXPECT_EQ(refused.status, 2) << describe(refused);
      EXPECT_NE(refused.err.find(row.why), std::string::npos) << refused.err;
      EXPECT_EQ(snapshot(home.path()), (std::map<std::string, std::string>{}));
    }
  }
}

TEST(SetupInstall, ClaudeCodesProjectScopeIsThePersonalFileAndTheSharedOneIsAskedForByName) {
  const struct {
    const char* scope;
    const char* file;
    const char* other;
    bool says_committed;
  } rows[] = {
      {"project", ".claude/settings.local.json", ".claude/settings.json", false},
      {"project-shared", ".claude/settings.json", ".claude/settings.local.json", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scope);
    PrivateDirectory home;
    PrivateDirectory project;
    // Project scopes depend on the working directory, so the commands run through a shell that
    // first changes into the project. HOME is a separate directory, which keeps the user's own
    // settings out of the picture.
    const std::string cd = "cd '" + project.path() + "'";
    std::vector<std::string> install = install_options("claude-code", "/run/c/endpoint.json");
    install.insert(install.end(), {"--scope", row.scope});
    const ChildOutcome installed = run_setup_after(cd, home.path(), install);
    ASSERT_EQ(installed.status, 0) << describe(installed);
    EXPECT_EQ(installed_events(read_file(project.file(row.file)), *setup::find_wiring("claude-code")),
              sorted_served(*setup::find_wiring("claude-code")));
    EXPECT_FALSE(exists(project.file(row.other)));
    // Both sides are booleans, so this checks two things at once: the notice about committing must
    // appear for the shared file and must be absent for the personal one.
    EXPECT_EQ(installed.out.find("meant to be committed") != std::string::npos, row.says_committed)
        << installed.out;
    const ChildOutcome removed =
        run_setup_after(cd, home.path(), {"uninstall", "--agent", "claude-code", "--scope", row.scope});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(snapshot(project.path()), (std::map<std::string, std::string>{}));
  }
  PrivateDirectory home;
  std::vector<std::string> codex = install_options("codex", "/run/c/endpoint.json");
  // The shared project file is a notion of claude-code. For codex the scope must be refused, not
  // quietly mapped to some other file.
  codex.insert(codex.end(), {"--scope", "project-shared"});
  const ChildOutcome refused = run_setup_after("cd '" + home.path() + "'", home.path(), codex);
  EXPECT_EQ(refused.status, 1) << describe(refused);
  EXPECT_NE(refused.err.find("codex has no such file"), std::string::npos) << refused.err;
}

// claude-code reads the personal file at the repository's root from every
// directory of it, the shared file only in the directory it starts in (both
// shown by tests/agents/claude_scopes.py): install in a subdirectory writes
// each where claude reads it, and uninstall there leaves the repository as it
// was, the personal file that an earlier install left here included.
TEST(SetupInstall, ClaudeCodeInASubdirectoryWritesWhereClaudeReads) {
  const struct {
    const char* name;
    const char* scope;
    bool earlier_copy_here;  // an earlier install wrote sub/dir/.claude/settings.local.json
    const char* file;        // below the repository
    const char* said;
  } rows[] = {
      {"personal", "project", false, ".claude/settings.local.json",
       "reads this personal file wherever in the repository it starts"},
      {"personal, with an earlier copy here", "project", true, ".claude/settings.local.json",
       "also holds hook-adapter hooks (an earlier install wrote them there)"},
      {"shared", "project-shared", false, "sub/dir/.claude/settings.json",
       "these hooks run when claude starts in "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateDirectory home;
    PrivateDirectory repository;
    fs::create_directories(repository.file("sub/dir"));
    // The commands always run two levels below the repository's root, so a file at the root can be
    // told from one in the working directory.
    const std::string cd = "cd '" + repository.path() + "/sub/dir'";
    if (row.earlier_copy_here) {
      std::vector<std::string> earlier = install_options("claude-code", "/run/c/endpoint.json", "2");
      earlier.insert(earlier.end(), {"--scope", "project"});
      ASSERT_EQ(run_setup_after(cd, home.path(), earlier).status, 0);  // no repository yet: here
    }
    // An empty .git directory is enough to mark the root. It is made only after the earlier
    // install, because with it in place that install would have written to the root and left no
    // copy in the subdirectory.
    fs::create_directories(repository.file(".git"));
    // Taken after the earlier install, so in that row it contains the old copy, which the expected
    // result below must then leave out.
    const auto before = snapshot(repository.path());
    std::vector<std::string> install = install_options("claude-code", "/run/c/endpoint.json");
    install.insert(install.end(), {"--scope", row.scope});
    const ChildOutcome installed = run_setup_after(cd, home.path(), install);
    ASSERT_EQ(installed.status, 0) << describe(installed);
    EXPECT_EQ(installed_events(read_file(repository.file(row.file)), *setup::find_wiring("claude-code")),
              sorted_served(*setup::find_wiring("claude-code")));
    EXPECT_NE(installed.out.find(row.said), std::string::npos) << installed.out;
    const ChildOutcome removed =
        run_setup_after(cd, home.path(), {"uninstall", "--agent", "claude-code", "--scope", row.scope});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    // The tree must come back as it was. In the row with an earlier copy the old file and the
    // .claude directory around it have to go too, and as the snapshot keeps an entry for each,
    // both are erased from the expected state.
    auto expected = before;
    if (row.earlier_copy_here) {
      expected.erase(repository.file("sub/dir/.claude"));
      expected.erase(repository.file("sub/dir/.claude/settings.local.json"));
    }
    EXPECT_EQ(snapshot(repository.path()), expected) << removed.out;
  }
}

// FILE.bak is renamed into place only after the new file: a run whose new
// file cannot be written (here: over the file size limit) leaves the old
// FILE.bak, and no temporary file, behind.
TEST(SetupInstall, AFailedInstallLeavesFileBakAsItWas) {
  PrivateDirectory home;
  const std::string config = home.path() + "/" + kConfigPath.at("claude-code");
  fs::create_directories(fs::path(config).parent_path());
  write_file(config, "{\"model\": \"opus\"}\n");
  write_file(config + ".bak", "{\"older\": 1}\n");
  const auto before = snapshot(home.path());
  // The size limit is one block, which the small old content fits into but the new configuration
  // does not. Going over it normally raises SIGXFSZ, which would kill the program; the empty trap
  // ignores the signal, and an ignored signal stays ignored across exec. The write then fails with
  // an error that setup can report and clean up after.
  const ChildOutcome failed = run_setup_after("trap '' XFSZ && ulimit -f 1", home.path(),
                                              install_options("claude-code", "/run/c/endpoint.json"));
  EXPECT_EQ(failed.status, 1) << describe(failed);
  EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
  EXPECT_EQ(snapshot(home.path()), before);
}

// The other way round: the new file is in place, but FILE.bak cannot be
// replaced (here it is a directory). The run succeeds, warns, and says where
// the previous content is instead.
TEST(SetupInstall, APreviousContentThatCannotBecomeFileBakIsKeptAndNamed) {
  PrivateDirectory home;
  const std::string config = home.path() + "/" + kConfigPath.at("claude-code");
  // Creating the inner directory also creates .claude and the directory named FILE.bak. As that
  // one is not empty, no rename can put a file in its place.
  fs::create_directories(config + ".bak/in-the-way");
  write_file(config, "{\"model\": \"opus\"}\n");
  const ChildOutcome installed =
      run_setup(home.path(), install_options("claude-code", "/run/c/endpoint.json"));
  EXPECT_EQ(installed.status, 0) << describe(installed);
  EXPECT_EQ(installed_events(read_file(config), *setup::find_wiring("claude-code")),
            sorted_served(*setup::find_wiring("claude-code")));
  const std::string marker = "the previous content is in ";
  const std::size_t at = installed.err.find(marker);
  ASSERT_NE(at, std::string::npos) << installed.err;
  // Cuts the path out of the message, from behind the marker to the end of the line. The marker
  // has 27 characters, so if it starts at 100 and the line ends at 150, the path starts at 127 and
  // is 150 - 100 - 27 = 23 long.
  const std::string kept =
      installed.err.substr(at + marker.size(), installed.err.find('\n', at) - at - marker.size());
  EXPECT_EQ(read_file(kept), "{\"model\": \"opus\"}\n");
  // The normal output must not claim that a FILE.bak was written, since the previous content is
  // somewhere else in this case.
  EXPECT_EQ(installed.out.find(".bak"), std::string::npos) << installed.out;
}

TEST(SetupInstall, RefusesAHomeThatIsUnsetOrAnotherUsers) {
  PrivateDirectory scratch;
  const std::vector<std::string> install = install_options("claude-code", "/run/c/endpoint.json");
  // run_setup would set HOME, so this command line is built by hand, with env taking the variable
  // away.
  std::vector<std::string> unset = {"/usr/bin/env", "-u", "HOME", kSetup};
  unset.insert(unset.end(), install.begin(), install.end());
  const ChildOutcome no_home = run_child(unset);
  EXPECT_EQ(no_home.status, 1) << describe(no_home);
  EXPECT_NE(no_home.err.find("refused: HOME is not set; nothing changed"), std::string::npos) << no_home.err;

  // Root with a user's HOME; for anyone else, / is root's.
  const bool root = ::geteuid() == 0;
  // Root owns / itself, so it needs a directory of some other user. Giving the scratch directory
  // to uid 65534 provides one, and only root may do that; other users take the branch with /
  // instead.
  if (root) {
    ASSERT_EQ(::chown(scratch.path().c_str(), 65534, 65534), 0);
  }
  const std::string home = root ? scratch.path() : "/";
  const ChildOutcome foreign = run_setup(home, install);
  EXPECT_EQ(foreign.status, 1) << describe(foreign);
  // The message must name both sides, the owner of HOME and the effective uid of the process, so
  // that someone running under sudo can see what went wrong.
  EXPECT_NE(foreign.err.find("belongs to uid " + std::string(root ? "65534" : "0") +
                             ", but hook-adapter-setup runs as uid " + std::to_string(::geteuid())),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(snapshot(scratch.path()), (std::map<std::string, std::string>{}));
}

#if defined(HOOK_INSTRUMENTED_BUILD)
// A sanitizer reserves far more address space than the limit allows before the program even
// starts. The pointer serves as flag and reason in one: when it is not null, the test is skipped
// with this text.
constexpr const char* kNoMemoryLimitRuns = "the sanitizer runtime cannot start under an address-space limit";
#else
constexpr const char* kNoMemoryLimitRuns = nullptr;
#endif

// A 35,000-line settings file that install changes near its top and at its
// end: the diff searches the whole file, within 256 MiB of address space (a
// table of every pair of lines would need 4.9 GB; the edit itself needs about
// 75 MB here).
TEST(SetupInstall, DryRunOfA35000LineFileFitsIn256MiB) {
  if (kNoMemoryLimitRuns != nullptr) GTEST_SKIP() << kNoMemoryLimitRuns;
  PrivateDirectory home;
  const std::string config = home.path() + "/" + kConfigPath.at("claude-code");
  fs::create_directories(fs::path(config).parent_path());
  // The opening has 4 lines, the loop adds 35,000 - 8 = 34,992, and the closing text has 4 more,
  // which makes exactly 35,000. The hunk headers expected below depend on these counts.
  std::string text =
      "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"say "
      "done\"}]}],\n"
      "    \"Custom\": [\n";
  for (int i = 0; i < 35000 - 8; ++i) {
    text +=
        "      {\"hooks\": [{\"type\": \"command\", \"command\": \"echo " + std::to_string(i) + "\"}]},\n";
  }
  text += "      {\"hooks\": []}\n    ]\n  }\n}\n";
  write_file(config, text);
  std::vector<std::string> command = install_options("claude-code", "/run/c/endpoint.json");
  command.push_back("--dry-run");
  // ulimit -v counts in KiB, and 262,144 KiB are 256 MiB. The limit is set in the shell and passes
  // through exec to setup, so the test process itself is not restricted.
  const ChildOutcome shown = run_setup_after("ulimit -v 262144", home.path(), command);
  ASSERT_EQ(shown.status, 0) << describe(shown);
  EXPECT_EQ(shown.out.rfind("--- " + config + "\n+++ " + config + "\n@@ -1,6 +1,6 @@\n", 0), 0u)
      << shown.out.substr(0, 300);
  EXPECT_NE(shown.out.find("@@ -34995,6 +34995,"), std::string::npos)
      << shown.out.substr(shown.out.size() - 3000);
  EXPECT_EQ(read_file(config), text);
}

// doctor against a live hook-collector, with every agent wired.
class SetupDoctor : public ::testing::Test {
 protected:
  // The collector must have published its endpoint before the installs, since each configuration
  // gets the path of that live endpoint. A failed ASSERT here keeps the test body from running on
  // a half-made setup.
  void SetUp() override {
    ASSERT_TRUE(collector_.wait_until_published()) << collector_.stderr_text();
    fs::create_directories(stubs_.path());
    for (const auto& [agent, relative] : kConfigPath) {
      const ChildOutcome installed =
          run_setup(home_.path(), install_options(agent, collector_.endpoint_path()));
      ASSERT_EQ(installed.status, 0) << describe(installed);
    }
  }

  // A stand-in agent executable that answers --version with `answer`.
  void stub_agent(const std::string& executable, const std::string& answer) {
    // The answer is put between single quotes in the script and so must not contain one itself.
    // Mode 0755 makes the file executable, without which a search of PATH would not take it.
    write_file(stubs_.file(executable), "#!/bin/sh\necho '" + answer + "'\n", 0755);
  }

  ChildOutcome doctor(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {"doctor"};
    command.insert(command.end(), extra.begin(), extra.end());
    // The stubs come first in PATH, so they win over an agent that is really installed on the
    // machine.
    return run_setup(home_.path(), command, stubs_.path() + ":/usr/bin:/bin");
  }

  // The result column of one agent's check, "" when the line is missing.
  static std::string result_of(const std::string& table, const std::string& agent, const std::string& check) {
    // Reads the table by fixed columns: the check's name starts 13 characters after the agent's
    // name, and the result is the 4 characters from 34 on, so "ok" comes back padded as "ok  ".
    // The blank demanded behind the check's name keeps a check from matching a longer name that
    // begins the same way. Other lines that mention the agent are passed over, and the search goes
    // on from the line's end.
    std::size_t at = 0;
    while ((at = table.find(agent, at)) != std::string::npos) {
      const std::size_t end = table.find('\n', at);
      const std::string line = table.substr(at, end - at);
      at = end;
      if (line.compare(13, check.size(), check) == 0 && line[13 + check.size()] == ' ')
        return line.substr(34, 4);
    }
    return {};
  }

  PrivateDirectory home_;
  PrivateDirectory work_;
  PrivateDirectory stubs_;
  // Declared last because it uses paths inside work_, which must be constructed first. Members are
  // destroyed in reverse order, so the collector also goes before the directory it writes to.
  CollectorProcess collector_{work_.file("collector"), work_.file("out.jsonl"), work_.file("err.txt")};
};

TEST_F(SetupDoctor, HealthyWiringPassesEveryCheckAndTheCollectorRecordsNothing) {
  // Each stub answers in a different form, with the version before, after or without other words,
  // so doctor has to find the pinned number inside each of them.
  stub_agent("claude", pins::kClaudeCode + " (Claude Code)");
  stub_agent("codex", "codex-cli " + pins::kCodex);
  stub_agent("kimi", "kimi, version " + pins::kKimiCode);
  stub_agent("opencode", pins::kOpenCode);
  const ChildOutcome healthy = doctor();
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  for (const auto& [agent, relative] : kConfigPath) {
    for (const char* check : {"configuration", "hooks", "adapter", "pinned version", "installed version",
                              "endpoint descriptor", "collector"}) {
      EXPECT_EQ(result_of(healthy.out, agent, check), "ok  ") << agent << " " << check << "\n" << healthy.out;
    }
  }
  // The collector is stopped before its output is read, so nothing can be added after the check.
  // doctor does contact it, and this shows that its probe leaves no event in the record.
  EXPECT_EQ(collector_.stop(), 0);
  EXPECT_TRUE(collector_.output_lines().empty());
}

TEST_F(SetupDoctor, AWrongPinFails) {
  const std::string config = home_.path() + "/" + kConfigPath.at("codex");
  std::string text = read_file(config);
  // The search text runs up to the event's name, so the edit is aimed at the Stop hook while the
  // other events keep the right pin. One hook that deviates must be enough for a failure.
  replace_all(text,
              "--agent-version " + pins::kCodex + " --installation inst-1 --revision 3 --endpoint " +
                  collector_.endpoint_path() + " --event Stop",
              "--agent-version 0.165.2 --installation inst-1 --revision 3 --endpoint " +
                  collector_.endpoint_path() + " --event Stop");
  write_file(config, text);
  const ChildOutcome checked = doctor({"--agent", "codex"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "codex", "pinned version"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("hooks pin 0.165.2 but the adapter supports only " + pins::kCodex),
            std::string::npos)
      << checked.out;
  // The hook is still complete and well formed, so only the version check may fail. This keeps the
  // two results apart for whoever reads the table.
  EXPECT_EQ(result_of(checked.out, "codex", "hooks"), "ok  ") << checked.out;
}

// Twenty digits, but past 2^64 - 1: the adapter refuses every event with it.
TEST_F(SetupDoctor, ARevisionTheAdapterRefusesFails) {
  const std::string config = home_.path() + "/" + kConfigPath.at("codex");
  std::string text = read_file(config);
  // The blank after the 3 makes sure that the whole value is matched. The new value is exactly
  // 2^64, one more than the largest number allowed, so it also catches a check that only counts
  // digits.
  replace_all(text, "--revision 3 ", "--revision 18446744073709551616 ");
  write_file(config, text);
  const ChildOutcome checked = doctor({"--agent", "codex"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "codex", "hooks"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("--revision is not an unsigned decimal number below 2^64"), std::string::npos)
      << checked.out;
}

// Covers the two ways in which a collector can be gone, with and without its descriptor. A process
// ended by a signal is reported as 128 plus the signal's number, so 137 is expected for SIGKILL.
TEST_F(SetupDoctor, AStoppedCollectorFails) {
  // Killed: its descriptor stays behind, but nothing listens.
  EXPECT_EQ(collector_.stop(SIGKILL), 128 + SIGKILL);
  ChildOutcome checked = doctor({"--agent", "kimi-code"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  // The two checks must disagree here: the descriptor is still a readable file, and only the
  // attempt to reach the collector shows that nobody is there.
  EXPECT_EQ(result_of(checked.out, "kimi-code", "endpoint descriptor"), "ok  ") << checked.out;
  EXPECT_EQ(result_of(checked.out, "kimi-code", "collector"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("the collector is not running"), std::string::npos) << checked.out;

  // Stopped in order: the descriptor is gone as well.
  ::unlink(collector_.endpoint_path().c_str());
  // With the descriptor gone, the failure moves to the earlier check. Another agent is asked this
  // time, which works because SetUp gave all of them the same endpoint.
  checked = doctor({"--agent", "opencode"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "opencode", "endpoint descriptor"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("does not exist"), std::string::npos) << checked.out;
}

TEST_F(SetupDoctor, FindsNothingToCheckInAnEmptyHome) {
  PrivateDirectory empty;
  // Calls run_setup directly because the fixture's doctor() uses the HOME in which every agent is
  // wired. Having nothing to check counts as a failure, so a script cannot mistake an unwired
  // machine for a healthy one.
  const ChildOutcome checked = run_setup(empty.path(), {"doctor"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("no agent has hooks of ours"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace hook::testing
