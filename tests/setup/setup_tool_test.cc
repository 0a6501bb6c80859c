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
#include "setup/json_hooks_edit.h"
#include "setup/toml_hooks_edit.h"
#include "setup/wiring.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

namespace fs = std::filesystem;
using setup::AgentWiring;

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

std::vector<std::string> install_options(const std::string& agent, const std::string& endpoint,
                                         const std::string& revision = "3") {
  return {"install", "--agent",    agent,    "--installation", "inst-1", "--revision",
          revision,  "--endpoint", endpoint, "--adapter",      kAdapter};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The events of our hooks in an installed configuration.
std::vector<std::string> installed_events(const std::string& text, const AgentWiring& wiring) {
  std::vector<std::string> events;
  if (wiring.form == setup::ConfigForm::TomlBlocks) {
    const auto hooks = setup::read_toml_hooks(text);
    for (const auto& hook : hooks.value()) {
      if (setup::starts_adapter_for(hook.arguments, setup::agent_name(wiring))) events.push_back(hook.event);
    }
  } else {
    const auto handlers = setup::read_json_handlers(text);
    for (const auto& handler : handlers.value()) {
      if (setup::starts_adapter_for(handler.arguments, setup::agent_name(wiring)))
        events.push_back(handler.event);
    }
  }
  std::sort(events.begin(), events.end());
  return events;
}

std::vector<std::string> sorted_served(const AgentWiring& wiring) {
  std::vector<std::string> events;
  for (const auto event : setup::served_events(wiring)) events.emplace_back(event);
  std::sort(events.begin(), events.end());
  return events;
}

TEST(SetupPrint, EqualsTheExamplesWithTheirPlaceholdersFilled) {
  PrivateDirectory home;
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
    const std::string quote = plugin ? "\"" : "";  // the plugin's comments name the variables, too
    replace_all(expected, quote + "/path/to/hook-adapter" + quote, quote + default_adapter + quote);
    replace_all(expected, quote + "INSTALLATION" + quote, quote + "inst-7" + quote);
    replace_all(expected, quote + "REVISION" + quote, quote + "12" + quote);
    replace_all(expected, quote + "ENDPOINT" + quote, quote + "/run/c/endpoint.json" + quote);
    if (std::string(row.agent) == "kimi-code") {
      expected.erase(0, expected.find("[[hooks]]"));  // print leaves out the example's comment lines
    }
    EXPECT_EQ(printed.out, expected);
  }
}

TEST(SetupInstall, EveryFixtureRoundTripsByteForByte) {
  std::vector<fs::path> fixtures;
  for (const auto& entry : fs::directory_iterator(kSource + "/tests/setup/fixtures"))
    fixtures.push_back(entry.path());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_GE(fixtures.size(), 8u);
  for (const fs::path& fixture : fixtures) {
    const std::string name = fixture.filename().string();
    SCOPED_TRACE(name);
    const std::string agent = name.rfind("claude-code", 0) == 0 ? "claude-code"
                              : name.rfind("codex", 0) == 0     ? "codex"
                                                                : "kimi-code";
    const AgentWiring& wiring = *setup::find_wiring(agent);
    PrivateDirectory home;
    const std::string config = home.path() + "/" + kConfigPath.at(agent);
    fs::create_directories(fs::path(config).parent_path());
    const std::string original = read_file(fixture.string());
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

    const ChildOutcome second = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json"));
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(config), installed);

    const ChildOutcome moved =
        run_setup(home.path(), install_options(agent, "/run/other/endpoint.json", "4"));
    ASSERT_EQ(moved.status, 0) << describe(moved);
    EXPECT_EQ(read_file(config).find("/run/c/endpoint.json"), std::string::npos);
    EXPECT_EQ(installed_events(read_file(config), wiring), sorted_served(wiring));

    const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", agent});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(read_file(config), original);
  }
}

TEST(SetupInstall, WritesTheWholeConfigurationWhereThereWasNoneAndTheOpencodePluginComesAndGoes) {
  PrivateDirectory home;
  for (const auto& [agent, relative] : kConfigPath) {
    SCOPED_TRACE(agent);
    const std::string config = home.path() + "/" + relative;
    const ChildOutcome nothing = run_setup(home.path(), {"uninstall", "--agent", agent});
    EXPECT_EQ(nothing.status, 0) << describe(nothing);
    EXPECT_FALSE(exists(config)) << "uninstall made a file where there was none";
    const ChildOutcome installed = run_setup(home.path(), install_options(agent, "/run/c/endpoint.json"));
    ASSERT_EQ(installed.status, 0) << describe(installed);
    std::vector<std::string> print = install_options(agent, "/run/c/endpoint.json");
    print[0] = "print";
    const std::string printed = run_setup(home.path(), print).out;
    if (agent == "kimi-code") {
      EXPECT_EQ(read_file(config), std::string(setup::kTomlBeginMarker) + "\n" + printed +
                                       std::string(setup::kTomlEndMarker) + "\n");
    } else {
      EXPECT_EQ(read_file(config), printed);
    }
    EXPECT_EQ(mode_of(config), 0600u);
    EXPECT_FALSE(exists(config + ".bak"));
  }
  const std::string plugin = home.path() + "/" + kConfigPath.at("opencode");
  const ChildOutcome removed = run_setup(home.path(), {"uninstall", "--agent", "opencode"});
  ASSERT_EQ(removed.status, 0) << describe(removed);
  EXPECT_FALSE(exists(plugin));
  EXPECT_TRUE(exists(plugin + ".bak"));
}

// Every file of a directory tree with its bytes: "changed nothing" is this
// staying the same.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    files[path] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                  : entry.is_regular_file() ? read_file(path)
                                            : "(directory)";
  }
  return files;
}

TEST(SetupInstall, RefusesWhatItCannotSafelyEditAndChangesNothing) {
  PrivateDirectory elsewhere;
  write_file(elsewhere.file("settings.json"), "{}\n");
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
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateDirectory home;
    const std::string config = home.path() + "/" + kConfigPath.at(row.agent);
    fs::create_directories(fs::path(config).parent_path());
    if (row.text != nullptr) write_file(config, row.text);
    if (row.arrange) row.arrange(config);
    const auto before = snapshot(home.path());
    const auto elsewhere_before = snapshot(elsewhere.path());
    std::vector<std::vector<std::string>> commands = {install_options(row.agent, "/run/c/endpoint.json")};
    if (row.uninstall_refused) commands.push_back({"uninstall", "--agent", row.agent});
    for (const std::vector<std::string>& command : commands) {
      const ChildOutcome refused = run_setup(home.path(), command);
      EXPECT_EQ(refused.status, 1) << describe(refused);
      EXPECT_NE(refused.err.find(row.why), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("nothing changed"), std::string::npos) << refused.err;
      EXPECT_EQ(snapshot(home.path()), before);
      EXPECT_EQ(snapshot(elsewhere.path()), elsewhere_before);
    }
  }
}

TEST(SetupInstall, FollowsALinkToAFileOfTheUsersInsideHomeAndKeepsTheLink) {
  PrivateDirectory home;
  fs::create_directories(home.path() + "/dotfiles");
  fs::create_directories(home.path() + "/.claude");
  write_file(home.path() + "/dotfiles/settings.json", "{\"model\": \"opus\"}\n");
  const std::string link = home.path() + "/.claude/settings.json";
  ASSERT_EQ(::symlink("../dotfiles/settings.json", link.c_str()), 0);
  const ChildOutcome installed =
      run_setup(home.path(), install_options("claude-code", "/run/c/endpoint.json"));
  ASSERT_EQ(installed.status, 0) << describe(installed);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(installed_events(read_file(link), *setup::find_wiring("claude-code")),
            sorted_served(*setup::find_wiring("claude-code")));
  EXPECT_EQ(read_file(home.path() + "/dotfiles/settings.json.bak"), "{\"model\": \"opus\"}\n");
}

TEST(SetupInstall, DryRunShowsTheUnifiedDiffAndWritesNothing) {
  PrivateDirectory home;
  const std::string config = home.path() + "/" + kConfigPath.at("codex");
  fs::create_directories(fs::path(config).parent_path());
  const std::string original = read_file(kSource + "/tests/setup/fixtures/codex-own-hooks.json");
  write_file(config, original);
  std::vector<std::string> command = install_options("codex", "/run/c/endpoint.json");
  command.push_back("--dry-run");
  const auto before = snapshot(home.path());
  const ChildOutcome shown = run_setup(home.path(), command);
  ASSERT_EQ(shown.status, 0) << describe(shown);
  EXPECT_EQ(shown.out.rfind("--- " + config + "\n+++ " + config + "\n@@ -", 0), 0u) << shown.out;
  EXPECT_NE(
      shown.out.find("\n+    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"" + kAdapter),
      std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\n-    \"UserPromptSubmit\": [ ]\n"), std::string::npos) << shown.out;
  EXPECT_EQ(snapshot(home.path()), before);
}

// doctor against a live hook-collector, with every agent wired.
class SetupDoctor : public ::testing::Test {
 protected:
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
    write_file(stubs_.file(executable), "#!/bin/sh\necho '" + answer + "'\n", 0755);
  }

  ChildOutcome doctor(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {"doctor"};
    command.insert(command.end(), extra.begin(), extra.end());
    return run_setup(home_.path(), command, stubs_.path() + ":/usr/bin:/bin");
  }

  // The result column of one agent's check, "" when the line is missing.
  static std::string result_of(const std::string& table, const std::string& agent, const std::string& check) {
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
  CollectorProcess collector_{work_.file("collector"), work_.file("out.jsonl"), work_.file("err.txt")};
};

TEST_F(SetupDoctor, HealthyWiringPassesEveryCheckAndTheCollectorRecordsNothing) {
  stub_agent("claude", "2.1.318 (Claude Code)");
  stub_agent("codex", "codex-cli 0.166.0");
  stub_agent("kimi", "kimi, version 2.4.1");
  stub_agent("opencode", "1.19.5");
  const ChildOutcome healthy = doctor();
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  for (const auto& [agent, relative] : kConfigPath) {
    for (const char* check : {"configuration", "hooks", "adapter", "pinned version", "installed version",
                              "endpoint descriptor", "collector"}) {
      EXPECT_EQ(result_of(healthy.out, agent, check), "ok  ") << agent << " " << check << "\n" << healthy.out;
    }
  }
  EXPECT_EQ(collector_.stop(), 0);
  EXPECT_TRUE(collector_.output_lines().empty());
}

TEST_F(SetupDoctor, AWrongPinFails) {
  const std::string config = home_.path() + "/" + kConfigPath.at("codex");
  std::string text = read_file(config);
  replace_all(text,
              "--agent-version 0.166.0 --installation inst-1 --revision 3 --endpoint " +
                  collector_.endpoint_path() + " --event Stop",
              "--agent-version 0.165.2 --installation inst-1 --revision 3 --endpoint " +
                  collector_.endpoint_path() + " --event Stop");
  write_file(config, text);
  const ChildOutcome checked = doctor({"--agent", "codex"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "codex", "pinned version"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("hooks pin 0.165.2 but the adapter supports only 0.166.0"), std::string::npos)
      << checked.out;
  EXPECT_EQ(result_of(checked.out, "codex", "hooks"), "ok  ") << checked.out;
}

// Twenty digits, but past 2^64 - 1: the adapter refuses every event with it.
TEST_F(SetupDoctor, ARevisionTheAdapterRefusesFails) {
  const std::string config = home_.path() + "/" + kConfigPath.at("codex");
  std::string text = read_file(config);
  replace_all(text, "--revision 3 ", "--revision 18446744073709551616 ");
  write_file(config, text);
  const ChildOutcome checked = doctor({"--agent", "codex"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "codex", "hooks"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("--revision is not an unsigned decimal number below 2^64"), std::string::npos)
      << checked.out;
}

TEST_F(SetupDoctor, AStoppedCollectorFails) {
  // Killed: its descriptor stays behind, but nothing listens.
  EXPECT_EQ(collector_.stop(SIGKILL), 128 + SIGKILL);
  ChildOutcome checked = doctor({"--agent", "kimi-code"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "kimi-code", "endpoint descriptor"), "ok  ") << checked.out;
  EXPECT_EQ(result_of(checked.out, "kimi-code", "collector"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("the collector is not running"), std::string::npos) << checked.out;

  // Stopped in order: the descriptor is gone as well.
  ::unlink(collector_.endpoint_path().c_str());
  checked = doctor({"--agent", "opencode"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(result_of(checked.out, "opencode", "endpoint descriptor"), "FAIL") << checked.out;
  EXPECT_NE(checked.out.find("does not exist"), std::string::npos) << checked.out;
}

TEST_F(SetupDoctor, FindsNothingToCheckInAnEmptyHome) {
  PrivateDirectory empty;
  const ChildOutcome checked = run_setup(empty.path(), {"doctor"});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("no agent has hooks of ours"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace hook::testing
