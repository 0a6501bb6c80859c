/*
 * Checks the profile lookup and the table behind it. Lookups are tried with the pinned versions
 * and with near misses, and the table is walked to confirm that its order, names and switches
 * agree with the agent enumeration. The pins come from the test support code, so changing a
 * profile's version alone makes these tests fail.
 */
#include "event/agent_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/agent_pins.h"

namespace hook::event {
namespace {

TEST(AgentProfile, PinnedVersionsAreFoundExactly) {
  struct Case {
    std::string agent;
    std::string version;
    // Null marks a pair that must be refused.
    const AgentProfile* profile;
  } cases[] = {
      {"claude-code", pins::kClaudeCode, &kClaudeCodeProfile},
      {"codex", pins::kCodex, &kCodexProfile},
      {"opencode", pins::kOpenCode, &kOpenCodeProfile},
      {"kimi-code", pins::kKimiCode, &kKimiCodeProfile},
      {"claude-code", pins::kClaudeCode + "0", nullptr},  // a digit more
      {"claude-code", pins::kClaudeCode.substr(0, pins::kClaudeCode.size() - 1),
       nullptr},                                          // last digit cut off
      {"claude-code", "v" + pins::kClaudeCode, nullptr},  // leading letter
      {"claude-code", pins::kClaudeCode + " ", nullptr},  // trailing blank
      {"claude-code", "", nullptr},
      {"codex", "", nullptr},
      {"opencode", "", nullptr},
      {"kimi-code", "", nullptr},
      {"codex", pins::kClaudeCode, nullptr},  // another agent's pin
      {"open-code", pins::kOpenCode, nullptr},
      {"Codex", pins::kCodex, nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    auto found = find_profile(c.agent, c.version);
    if (c.profile == nullptr) {
      ASSERT_FALSE(found.ok()) << c.agent << " " << c.version;
      EXPECT_EQ(found.error(), RejectReason::UnsupportedAgent);
    } else {
      ASSERT_TRUE(found.ok()) << c.agent << " " << c.version;
      // Compares addresses: the lookup must hand out the table's own object, not an equal copy.
      EXPECT_EQ(found.value(), c.profile);
    }
  }
}

// Which kinds each profile admits is checked against the events it serves
// where those are listed (hook_event_table.h, opencode_events.cc); here only
// what no served event can give.
TEST(AgentProfile, AdmitsNoKindThatNoAgentSends) {
  using K = EventKind;
  // No profile lists TurnEnded. Ordinal 40 lies outside the 32-bit set, where shifting by it would
  // be undefined, so allows() must answer false before it shifts.
  for (const AgentProfile* profile : kAgentProfiles) {
    EXPECT_FALSE(profile->allows(K::TurnEnded)) << profile->command_line_name;
    EXPECT_FALSE(profile->allows(static_cast<K>(40))) << profile->command_line_name;
  }
}

TEST(AgentProfile, TableMatchesTheAgentEnumeration) {
  // Code may index the table by AgentKind ordinal, so entry i must describe agent i. A new agent
  // inserted out of order fails here.
  for (std::size_t i = 0; i < kAgentKindCount; ++i) {
    const AgentProfile& profile = *kAgentProfiles[i];
    EXPECT_EQ(profile.agent, static_cast<AgentKind>(i));
    EXPECT_EQ(profile.command_line_name, command_line_name(profile.agent));
    EXPECT_FALSE(profile.allows_native_sequence);
    // Child sessions and start reasons are claude-code's alone.
    EXPECT_EQ(profile.allows_child_session, profile.agent == AgentKind::ClaudeCode);
    EXPECT_EQ(profile.allows_session_start_reason, profile.agent == AgentKind::ClaudeCode);
  }
  // These switches differ between agents, so they are stated one by one: codex takes interrupts
  // but no heartbeats, kimi-code takes both, and claude-code takes neither.
  EXPECT_FALSE(kClaudeCodeProfile.accepts_interrupt);
  EXPECT_TRUE(kCodexProfile.accepts_interrupt);
  EXPECT_TRUE(kKimiCodeProfile.accepts_interrupt);
  EXPECT_FALSE(kClaudeCodeProfile.accepts_session_heartbeat);
  EXPECT_FALSE(kCodexProfile.accepts_session_heartbeat);
  EXPECT_TRUE(kKimiCodeProfile.accepts_session_heartbeat);
}

}  // namespace
}  // namespace hook::event
