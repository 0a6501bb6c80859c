// doctor as a user meets it: every scope the agent merges, the installed
// version read without waiting on slow agents and judged by what a mismatch
// really does, files from a cloned repository that must not reach the
// terminal or hang the run, opencode's own configuration folder, and a
// rehearsal through the twin beside setup. Against a real hook-collector.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collector/collector_process.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSetup = HOOK_SETUP_PATH;
const std::string kAdapter = HOOK_ADAPTER_PATH;

// The line of one agent's check, "" when there is none.
std::string line_of(const std::string& table, const std::string& agent, const std::string& check) {
  std::size_t at = 0;
  while (at < table.size()) {
    const std::size_t end = std::min(table.find('\n', at), table.size());
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    if (line.rfind(agent + " ", 0) == 0 && line.size() > 34 &&
        line.compare(13, check.size() + 1, check + " ") == 0)
      return line;
  }
  return {};
}

std::string result_of(const std::string& table, const std::string& agent, const std::string& check) {
  const std::string line = line_of(table, agent, check);
  return line.empty() ? "(no line)" : line.substr(34, 4);
}

class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.wait_until_published()) << collector_.stderr_text();
    fs::create_directories(home_.path() + "/project");
  }

  std::string project() const { return home_.path() + "/project"; }

  // hook-adapter-setup in the project directory, with `environment` added.
  ChildOutcome setup(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command = {"/usr/bin/env", "-C", project(), "HOME=" + home_.path(),
                                        "PATH=" + stubs_.path() + ":/usr/bin:/bin"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(kSetup);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_child(command, {}, std::chrono::seconds(30));
  }

  ChildOutcome install(const std::string& agent, const std::string& revision = "3",
                       const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments = {"install",        "--agent",    agent,
                                          "--installation", "inst-1",     "--revision",
                                          revision,         "--endpoint", collector_.endpoint_path(),
                                          "--adapter",      kAdapter};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return setup(arguments, environment);
  }

  // A stand-in agent program: a script, optionally inside an npm package
  // whose package.json names `package_version`.
  void stub_agent(const std::string& directory, const std::string& name, const std::string& script) {
    fs::create_directories(directory);
    write_file(directory + "/" + name, "#!/bin/sh\n" + script + "\n", 0755);
  }

  PrivateDirectory home_;
  PrivateDirectory work_;
  PrivateDirectory stubs_;
  CollectorProcess collector_{work_.file("collector"), work_.file("out.jsonl"), work_.file("err.txt")};
};

// Which version runs, and what a difference from the pin does: the hooks
// carry the pin, so events still arrive, labelled with it. That is a
// warning, never a failure, and never a silent pass.
TEST_F(Doctor, InstalledVersionIsReadWhereverTheAgentIsAndAMismatchIsAWarning) {
  const struct {
    const char* name;
    const char* agent;
    std::function<void()> arrange;
    const char* result;
    const char* said;
  } rows[] = {
      {"kimi-code 2.1.0 from its package.json, hooks pinned 2.4.1", "kimi-code",
       [this] {
         const std::string package = stubs_.path() + "/lib/node_modules/@moonshot-ai/kimi-code";
         stub_agent(package + "/bin", "kimi", "sleep 30");  // would never answer --version in time
         write_file(package + "/package.json", R"({"name": "@moonshot-ai/kimi-code", "version": "2.1.0"})");
         ASSERT_EQ(::symlink((package + "/bin/kimi").c_str(), (stubs_.path() + "/kimi").c_str()), 0);
       },
       "WARN", "is 2.1.0 (package.json) but the hooks pin 2.4.1: events still arrive, but labelled 2.4.1"},
      {"claude-code answers another version", "claude-code",
       [this] { stub_agent(stubs_.path(), "claude", "echo '2.1.400 (Claude Code)'"); }, "WARN",
       "is 2.1.400 (--version) but the hooks pin 2.1.318: events still arrive"},
      {"kimi-code answers after 3 s", "kimi-code",
       [this] { stub_agent(stubs_.path(), "kimi", "sleep 3; echo 'kimi, version 2.4.1'"); }, "ok  ",
       "is 2.4.1 (--version), as pinned"},
      {"claude-code only in ~/.claude/local", "claude-code",
       [this] { stub_agent(home_.path() + "/.claude/local", "claude", "echo '2.1.318 (Claude Code)'"); },
       "ok  ", "/.claude/local/claude (not on PATH) is 2.1.318"},
      {"no agent program anywhere", "opencode", nullptr, "WARN",
       "which version runs cannot be told; if it is not 1.19.5, events still arrive, but labelled 1.19.5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(stubs_.path() + "/lib");
    for (const char* name : {"kimi", "claude", "opencode"}) ::unlink((stubs_.path() + "/" + name).c_str());
    fs::remove_all(home_.path() + "/.claude/local");
    ASSERT_EQ(install(row.agent).status, 0);
    if (row.arrange) row.arrange();
    const ChildOutcome checked = setup({"doctor", "--agent", row.agent});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(result_of(checked.out, row.agent, "installed version"), row.result) << checked.out;
    EXPECT_NE(line_of(checked.out, row.agent, "installed version").find(row.said), std::string::npos)
        << checked.out;
  }
  EXPECT_EQ(collector_.stop(), 0);
  EXPECT_TRUE(collector_.output_lines().empty());
}

// The user's file with every event's group given twice.
void double_every_group(const std::string& path) {
  std::string text = read_file(path);
  std::string doubled;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    const std::size_t open = line.find(": [{");
    const std::size_t close = line.rfind("}]");
    if (open != std::string::npos && close != std::string::npos && close > open) {
      const std::string group = line.substr(open + 3, close + 1 - (open + 3));
      line = line.substr(0, open + 3) + group + ", " + group + line.substr(close + 1);
    }
    doubled += line + (end < text.size() ? "\n" : "");
    at = end + 1;
  }
  write_file(path, doubled);
}

// claude-code merges the user's settings, the project's shared and its
// personal file. Our hooks in two of them with different values deliver
// every event twice; identical copies run once, in two files or twice in one
// (as a run of claude-code 2.1.318 shows); hooks only in the personal file are
// hooks.
TEST_F(Doctor, ReadsEveryScopeClaudeCodeMergesAndCallsOutCopies) {
  const std::string user = home_.path() + "/.claude/settings.json";
  const std::string local = project() + "/.claude/settings.local.json";
  const struct {
    const char* name;
    const char* user_revision;   // nullptr: no hooks of ours there
    const char* local_revision;  // nullptr: none there
    bool twice_in_user_file;
    const char* scopes;
    const char* said;
    int status;
  } rows[] = {
      {"revisions 1 and 2 in two files", "1", "2", false, "FAIL", "delivered twice", 1},
      {"identical copies", "1", "1", false, "WARN", "runs an identical handler once", 0},
      {"identical copies in one file", "1", nullptr, true, "WARN", "runs an identical handler once", 0},
      {"only in settings.local.json", nullptr, "1", false, "ok  ", "configured once", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home_.path() + "/.claude");
    fs::remove_all(project() + "/.claude");
    if (row.local_revision != nullptr) {
      ASSERT_EQ(install("claude-code", row.local_revision).status, 0);
      fs::create_directories(project() + "/.claude");
      fs::rename(user, local);
    }
    if (row.user_revision != nullptr) {
      ASSERT_EQ(install("claude-code", row.user_revision).status, 0);
    }
    if (row.twice_in_user_file) double_every_group(user);
    const ChildOutcome checked = setup({"doctor", "--agent", "claude-code"});
    EXPECT_EQ(checked.status, row.status) << checked.out;
    EXPECT_EQ(result_of(checked.out, "claude-code", "scopes"), row.scopes) << checked.out;
    const std::string scopes = line_of(checked.out, "claude-code", "scopes");
    EXPECT_NE(scopes.find(row.said), std::string::npos) << checked.out;
    if (row.user_revision != nullptr && row.local_revision != nullptr) {
      EXPECT_NE(scopes.find(user), std::string::npos) << "names both files: " << scopes;
      EXPECT_NE(scopes.find(local), std::string::npos) << "names both files: " << scopes;
    }
    EXPECT_EQ(result_of(checked.out, "claude-code", "hooks"), "ok  ") << checked.out;
  }
}

// claude-code started in a subdirectory of a repository reads the personal
// file at the repository's root and the one here, but the shared file only
// here (tests/agents/claude_scopes.py shows it): doctor, started there, finds
// exactly what claude runs, and says why the root's shared file does not
// count. --scope does not narrow what doctor reads, and doctor says so.
TEST_F(Doctor, InASubdirectoryReadsWhatClaudeCodeStartedThereReads) {
  const std::string here = project() + "/sub/dir";
  const auto doctor_here = [&](const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {"/usr/bin/env",
                                        "-C",
                                        here,
                                        "HOME=" + home_.path(),
                                        "PATH=" + stubs_.path() + ":/usr/bin:/bin",
                                        kSetup,
                                        "doctor",
                                        "--agent",
                                        "claude-code"};
    command.insert(command.end(), extra.begin(), extra.end());
    return run_child(command, {}, std::chrono::seconds(30));
  };
  const struct {
    const char* name;
    const char* scope_at_root;  // install --scope in the repository's root
    const char* revision_here;  // nullptr, or a personal file here with this revision
    const char* configuration;  // the last configuration line's result
    const char* scopes;         // "(no line)" when doctor gets no further
    const char* said;           // in some configuration or scopes line
    int status;
  } rows[] = {
      {"personal file at the root", "project", nullptr, "ok  ", "ok  ",
       "/.claude/settings.local.json (project, personal)", 0},
      {"personal files at the root and here, revisions 3 and 2", "project", "2", "ok  ", "FAIL",
       "/sub/dir/.claude/settings.local.json", 1},
      {"shared file at the root", "project-shared", nullptr, "FAIL", "(no line)",
       "reads .claude/settings.json only in the directory it starts in", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(project());
    fs::create_directories(here);
    if (row.revision_here != nullptr) {
      const ChildOutcome earlier =
          run_child({"/usr/bin/env", "-C", here, "HOME=" + home_.path(), kSetup, "install", "--agent",
                     "claude-code", "--installation", "inst-1", "--revision", row.revision_here, "--endpoint",
                     collector_.endpoint_path(), "--adapter", kAdapter, "--scope", "project"});
      ASSERT_EQ(earlier.status, 0) << describe(earlier);  // no repository yet: written here
    }
    fs::create_directories(project() + "/.git");
    ASSERT_EQ(install("claude-code", "3", {"--scope", row.scope_at_root}).status, 0);
    const ChildOutcome checked = doctor_here();
    EXPECT_EQ(checked.status, row.status) << checked.out;
    EXPECT_EQ(result_of(checked.out.substr(checked.out.rfind("claude-code  configuration")), "claude-code",
                        "configuration"),
              row.configuration)
        << checked.out;
    EXPECT_EQ(result_of(checked.out, "claude-code", "scopes"), row.scopes) << checked.out;
    EXPECT_NE(checked.out.find(row.said), std::string::npos) << checked.out;
  }
  const ChildOutcome scoped = doctor_here({"--scope", "user"});
  EXPECT_NE(scoped.err.find("doctor reads every file the agent merges, whatever --scope says"),
            std::string::npos)
      << scoped.err;
  EXPECT_EQ(result_of(scoped.out, "claude-code", "configuration"), "WARN")
      << "the root's shared file, still read:\n"
      << scoped.out;
}

// codex reads .codex/ from the repository's root down to the current
// directory, opencode .opencode/ from here up to that root: a project scope
// installed at the root is found from a subdirectory.
TEST_F(Doctor, FindsProjectHooksAtTheRepositoryRootFromASubdirectory) {
  fs::create_directories(project() + "/.git");
  for (const char* agent : {"codex", "opencode"}) {
    SCOPED_TRACE(agent);
    ASSERT_EQ(install(agent, "3", {"--scope", "project"}).status, 0);
    std::vector<std::string> command = {"/usr/bin/env",
                                        "-C",
                                        project() + "/src/deep",
                                        "HOME=" + home_.path(),
                                        "PATH=/usr/bin:/bin",
                                        kSetup,
                                        "doctor",
                                        "--agent",
                                        agent};
    fs::create_directories(project() + "/src/deep");
    const ChildOutcome checked = run_child(command, {}, std::chrono::seconds(30));
    EXPECT_EQ(result_of(checked.out, agent, "configuration"), "ok  ") << checked.out;
    EXPECT_EQ(result_of(checked.out, agent, "hooks"), "ok  ") << checked.out;
  }
}

// A cloned repository's project settings: escapes in a command must not reach
// the terminal, and a link to /dev/zero or a FIFO must neither abort nor hang.
TEST_F(Doctor, HostileProjectFilesAreRefusedOrPrintedEscaped) {
  ASSERT_EQ(install("claude-code").status, 0);
  const std::string shared = project() + "/.claude/settings.json";
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* said;
  } rows[] = {
      {"terminal escapes in a command",
       [&] {
         write_file(
             shared,
             R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": )"
             R"("/tmp/\u001b]0;owned\u0007\u001b[2J\rclaude-code  collector ok forged/hook-adapter", )"
             R"("args": ["--agent", "claude-code", "--agent-version", "2.1.318", "--installation", "i", )"
             R"("--revision", "1", "--endpoint", "/e.json", "--event", "Stop"]}]}]}})");
       },
       "\\x1b]0;owned\\x07\\x1b[2J\\x0dclaude-code  collector ok forged"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", shared.c_str()), 0); }, "symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(shared.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(project() + "/.claude");
    fs::create_directories(project() + "/.claude");
    row.arrange();
    const ChildOutcome checked = setup({"doctor", "--agent", "claude-code", "--scope", "project"});
    EXPECT_TRUE(checked.exited) << describe(checked);
    EXPECT_EQ(checked.status, 1) << describe(checked);
    const auto control_bytes = std::count_if(checked.out.begin(), checked.out.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    });
    EXPECT_EQ(control_bytes, 0) << "control bytes reached the terminal";
    EXPECT_NE(checked.out.find(row.said), std::string::npos) << checked.out;
  }
}

// opencode loads plugins from $XDG_CONFIG_HOME/opencode when that is set:
// install writes there and doctor checks there, and the plugin's variables in
// opencode's environment override its values.
TEST_F(Doctor, OpenCodeUnderXdgConfigHomeAndTheVariablesThatOverrideThePlugin) {
  const std::string xdg = home_.path() + "/xdg";
  const ChildOutcome installed = install("opencode", "3", {}, {"XDG_CONFIG_HOME=" + xdg});
  ASSERT_EQ(installed.status, 0) << describe(installed);
  EXPECT_TRUE(fs::exists(xdg + "/opencode/plugins/hook-adapter-plugin.js")) << installed.out;
  EXPECT_FALSE(fs::exists(home_.path() + "/.config/opencode")) << installed.out;

  const ChildOutcome healthy = setup({"doctor", "--agent", "opencode"}, {"XDG_CONFIG_HOME=" + xdg});
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  EXPECT_EQ(result_of(healthy.out, "opencode", "rehearsal"), "ok  ") << healthy.out;

  const ChildOutcome elsewhere = setup({"doctor", "--agent", "opencode"});
  EXPECT_EQ(elsewhere.status, 1) << "without XDG_CONFIG_HOME opencode loads nothing of ours:\n"
                                 << elsewhere.out;

  const ChildOutcome overridden =
      setup({"doctor", "--agent", "opencode"},
            {"XDG_CONFIG_HOME=" + xdg, "HOOK_ADAPTER_ENDPOINT=" + work_.file("none.json")});
  EXPECT_EQ(overridden.status, 1) << overridden.out;
  EXPECT_EQ(result_of(overridden.out, "opencode", "environment"), "WARN") << overridden.out;
  EXPECT_NE(line_of(overridden.out, "opencode", "environment").find("HOOK_ADAPTER_ENDPOINT="),
            std::string::npos);
  EXPECT_NE(line_of(overridden.out, "opencode", "rehearsal").find("refused at collector connection"),
            std::string::npos)
      << overridden.out;
}

// The rehearsal runs the twin beside setup with the configured options, never
// the program the entry names, and shows the twin's own reason.
TEST_F(Doctor, RehearsesWithTheTwinBesideSetupAndShowsItsReason) {
  ASSERT_EQ(install("codex").status, 0);
  const std::string hooks = home_.path() + "/.codex/hooks.json";
  const ChildOutcome healthy = setup({"doctor", "--agent", "codex"});
  EXPECT_EQ(result_of(healthy.out, "codex", "rehearsal"), "ok  ") << healthy.out;
  EXPECT_NE(line_of(healthy.out, "codex", "rehearsal").find("nothing sent"), std::string::npos)
      << healthy.out;

  // The entry's program is a script that would leave a mark.
  const std::string marker = work_.file("ran");
  stub_agent(work_.path(), "hook-adapter", "touch " + marker);
  std::string text = read_file(hooks);
  for (std::size_t at = text.find(kAdapter); at != std::string::npos; at = text.find(kAdapter, at + 1))
    text.replace(at, kAdapter.size(), work_.file("hook-adapter"));
  for (std::size_t at = text.find("--agent-version 0.166.0"); at != std::string::npos;
       at = text.find("--agent-version 0.166.0", at + 1))
    text.replace(at, 23, "--agent-version 0.166.1");
  write_file(hooks, text);
  const ChildOutcome refused = setup({"doctor", "--agent", "codex"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(result_of(refused.out, "codex", "rehearsal"), "FAIL") << refused.out;
  EXPECT_NE(line_of(refused.out, "codex", "rehearsal").find("refused at normalisation: UnsupportedAgent"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(marker)) << "doctor ran the program the entry names";
  EXPECT_EQ(collector_.stop(), 0);
  EXPECT_TRUE(collector_.output_lines().empty());
}

}  // namespace
}  // namespace hook::testing
