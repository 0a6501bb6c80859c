// Each agent fact has one source: the profiles (pins) and the served-event
// tables. What cannot read them (the opencode plugin, which is JavaScript,
// and the real-agent suite's lockfiles, which npm reads) is held equal to
// them here, so that moving an agent to a new version fails in one named test
// until every copy agrees.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "event/agent_profile.h"
#include "json/reader.h"
#include "normalize/opencode_events.h"
#include "support/source_text.h"

namespace hook::testing {
namespace {

// The text between `start` and the next `end` after it; empty when absent.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return "";
  const std::size_t body = from + start.size();
  const std::size_t to = text.find(end, body);
  return to == std::string::npos ? "" : text.substr(body, to - body);
}

const char* const kPlugin = "examples/opencode/hook-adapter-plugin.js";

TEST(AgentFacts, OpenCodePluginPinsTheProfilesVersion) {
  const std::string plugin = read_source_file(kPlugin);
  ASSERT_FALSE(plugin.empty()) << kPlugin;
  EXPECT_EQ(between(plugin, "\nconst AGENT_VERSION = \"", "\";"), event::kOpenCodeProfile.pinned_version);
}

TEST(AgentFacts, OpenCodePluginForwardsExactlyTheServedTypes) {
  const std::string plugin = read_source_file(kPlugin);
  const std::string set = between(plugin, "\nconst SERVED_TYPES = new Set([", "]);");
  ASSERT_FALSE(set.empty()) << "no SERVED_TYPES set in " << kPlugin;
  const std::vector<std::string> served(normalize::kOpenCodeServedTypes.begin(),
                                        normalize::kOpenCodeServedTypes.end());
  EXPECT_EQ(spans_between(set, '"'), served);
}

// The real-agent suite installs each agent from a committed npm lockfile.
// kimi-code is left out: npm's newest kimi-code is 2.1.0, which the suite
// runs with hooks pinned to the profile's 2.4.1 (docs/agents.md).
TEST(AgentFacts, ProfilesPinTheVersionsTheRealAgentSuiteInstalls) {
  const std::string lock_dir = std::string(HOOK_SOURCE_DIR) + "/tests/agents/lock";
  if (!std::filesystem::is_directory(lock_dir)) {
    GTEST_SKIP() << "tests/agents/lock/ is absent (the real-agent suite's lockfiles): nothing to compare";
  }
  struct Installed {
    const event::AgentProfile* profile;
    const char* package;
  };
  const Installed agents[] = {
      {&event::kClaudeCodeProfile, "@anthropic-ai/claude-code"},
      {&event::kCodexProfile, "@openai/codex"},
      {&event::kOpenCodeProfile, "opencode-ai"},
  };
  for (const Installed& agent : agents) {
    const std::string path =
        "tests/agents/lock/" + std::string(agent.profile->command_line_name) + "/package.json";
    SCOPED_TRACE(path);
    std::string text = read_source_file(path);
    ASSERT_FALSE(text.empty());
    auto document = json::parse(std::span<char>(text.data(), text.size()));
    ASSERT_TRUE(document.ok());
    auto dependencies = document->root().find("dependencies");
    ASSERT_TRUE(dependencies && dependencies->is_object());
    auto version = dependencies->find(agent.package);
    ASSERT_TRUE(version && version->is_string()) << agent.package;
    EXPECT_EQ(version->as_string(), agent.profile->pinned_version) << agent.package;
  }
}

}  // namespace
}  // namespace hook::testing
