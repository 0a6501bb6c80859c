// install --trust, doctor's trust check and uninstall against the real codex
// 0.166.0 that the real-agent suite installs from npm into its cache (skipped
// until it is there): our hooks are trusted with codex's own hashes and
// nothing else is, doctor fails while codex would skip them, and uninstall
// takes their trust entries away with them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// The pinned codex of the real-agent suite, empty when it is not installed.
std::string cached_codex() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string root = cache != nullptr && *cache != '\0' ? std::string(cache)
                           : home != nullptr                  ? std::string(home) + "/.cache"
                                                              : std::string();
  const std::string bin = root + "/hook-adapter/agents/codex-0.166.0/node_modules/.bin";
  return ::access((bin + "/codex").c_str(), X_OK) == 0 ? bin : std::string();
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t found = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
  return found;
}

class SetupCodexTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    codex_bin_ = cached_codex();
    if (codex_bin_.empty()) GTEST_SKIP() << "codex 0.166.0 is not in the real-agent suite's cache";
    fs::create_directories(home_.path() + "/.codex");
    // A hook of the user's own, which --trust must leave untrusted.
    write_file(home_.path() + "/.codex/hooks.json",
               R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "/bin/true mine"}]}]}})"
               "\n");
    write_file(config_toml(), "# mine\nmodel = \"o3\"\n");
  }

  // doctor's "codex trust" line.
  std::string trust_line() {
    const ChildOutcome checked = setup({"doctor", "--agent", "codex"});
    const std::size_t at = checked.out.find("codex        codex trust");
    return at == std::string::npos ? "(none)\n" + checked.out
                                   : checked.out.substr(at, checked.out.find('\n', at) - at);
  }

  std::string config_toml() const { return home_.path() + "/.codex/config.toml"; }

  ChildOutcome setup(std::vector<std::string> arguments) {
    std::vector<std::string> command = {"/usr/bin/env", "HOME=" + home_.path(),
                                        "PATH=" + codex_bin_ + ":/usr/bin:/bin", kSetup};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_child(command, {}, std::chrono::seconds(60));
  }

  std::vector<std::string> install(const std::string& revision) {
    return {"install",    "--agent", "codex",      "--installation",       "inst-1",
            "--revision", revision,  "--endpoint", "/run/c/endpoint.json", "--adapter",
            kAdapter};
  }

  PrivateDirectory home_;
  std::string codex_bin_;
};

TEST_F(SetupCodexTrust, TrustsExactlyOurHooksOnlyWhenAskedAndUninstallForgetsThem) {
  const ChildOutcome plain = setup(install("1"));
  ASSERT_EQ(plain.status, 0) << describe(plain);
  EXPECT_NE(plain.out.find("\"Trust all and continue\""), std::string::npos) << plain.out;
  EXPECT_EQ(count(read_file(config_toml()), "trusted_hash"), 0u) << "trusted without --trust";
  std::string line = trust_line();
  EXPECT_NE(line.find("FAIL    of our 10 hooks codex loads, 10 untrusted"), std::string::npos) << line;
  EXPECT_NE(line.find("\"Trust all and continue\""), std::string::npos) << line;

  std::vector<std::string> trusted_install = install("1");
  trusted_install.push_back("--trust");
  const ChildOutcome trusted = setup(trusted_install);
  ASSERT_EQ(trusted.status, 0) << describe(trusted);
  const std::string config = read_file(config_toml());
  EXPECT_EQ(config.rfind("# mine\nmodel = \"o3\"\n", 0), 0u) << config;
  EXPECT_EQ(count(config, "trusted_hash = \"sha256:"), 10u) << config;
  EXPECT_EQ(count(config, "hooks.json:stop:0:0"), 0u) << "the user's own hook was trusted:\n" << config;
  EXPECT_EQ(count(config, "hooks.json:stop:1:0"), 1u) << config;
  line = trust_line();
  EXPECT_NE(line.find("ok      codex trusts all 10 of our hooks"), std::string::npos) << line;

  // A new revision changes every command line: codex calls them modified.
  ASSERT_EQ(setup(install("2")).status, 0);
  line = trust_line();
  EXPECT_NE(line.find("FAIL    of our 10 hooks codex loads, 10 modified"), std::string::npos) << line;

  const ChildOutcome removed = setup({"uninstall", "--agent", "codex"});
  ASSERT_EQ(removed.status, 0) << describe(removed);
  EXPECT_EQ(count(read_file(config_toml()), "trusted_hash"), 0u) << read_file(config_toml());
}

// A user who keeps hooks in config.toml gets ours there too (no hooks.json,
// whose second form codex warns about on every run), and codex's own writer,
// which records the trust among those tables, never costs the user a table:
// installing again keeps our positions and so our trust, and uninstall gives
// back the file as it was, the user's trust entry included.
TEST_F(SetupCodexTrust, OurHooksBesideTheUsersInConfigTomlKeepTheirTrustAndLeaveNothingBehind) {
  fs::remove(home_.path() + "/.codex/hooks.json");
  const std::string user_key = config_toml() + ":stop:0:0";
  const std::string original =
      "# mine\nmodel = \"o3\"\n\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = \"command\"\n"
      "command = \"/bin/true mine\"\n\n[tui]\nnotifications = false\n\n[hooks.state.\"" +
      user_key + "\"]\ntrusted_hash = \"sha256:0000\"\n";
  write_file(config_toml(), original);

  std::vector<std::string> trusted_install = install("1");
  trusted_install.push_back("--trust");
  const ChildOutcome trusted = setup(trusted_install);
  ASSERT_EQ(trusted.status, 0) << describe(trusted);
  EXPECT_FALSE(fs::exists(home_.path() + "/.codex/hooks.json"));
  std::string config = read_file(config_toml());
  EXPECT_EQ(count(config, "[[hooks.Stop]]"), 2u) << config;
  EXPECT_EQ(count(config, "trusted_hash = \"sha256:"), 11u) << config;
  EXPECT_EQ(count(config, ":stop:1:0"), 1u) << "ours is Stop's second group:\n" << config;
  EXPECT_NE(trust_line().find("ok      codex trusts all 10 of our hooks"), std::string::npos) << trust_line();

  const ChildOutcome again = setup(install("1"));
  ASSERT_EQ(again.status, 0) << describe(again);
  EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
  EXPECT_NE(trust_line().find("ok      codex trusts all 10 of our hooks"), std::string::npos) << trust_line();

  ASSERT_EQ(setup(install("2")).status, 0);
  std::string line = trust_line();
  EXPECT_NE(line.find("FAIL    of our 10 hooks codex loads, 10 modified"), std::string::npos) << line;

  // A hooks.json beside it: codex's own warning about two forms, in doctor.
  write_file(home_.path() + "/.codex/hooks.json",
             R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "/bin/true json"}]}]}})"
             "\n");
  const ChildOutcome mixed = setup({"doctor", "--agent", "codex"});
  EXPECT_NE(mixed.out.find("codex warnings       WARN    codex warns on every run: loading hooks from both"),
            std::string::npos)
      << mixed.out;

  const ChildOutcome removed = setup({"uninstall", "--agent", "codex"});
  ASSERT_EQ(removed.status, 0) << describe(removed);
  EXPECT_EQ(read_file(config_toml()), original);
}

TEST_F(SetupCodexTrust, TrustIsRefusedForOtherAgents) {
  const ChildOutcome refused = setup({"install", "--agent", "claude-code", "--installation", "i",
                                      "--revision", "1", "--endpoint", "/run/c/endpoint.json", "--trust"});
  EXPECT_EQ(refused.status, 2) << describe(refused);
  EXPECT_NE(refused.err.find("--trust is for codex"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace hook::testing
