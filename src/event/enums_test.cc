#include "event/enums.h"

#include <gtest/gtest.h>

#include <string_view>

namespace hook::event {
namespace {

TEST(EventEnums, StringsFollowTheFixedOrdinals) {
  const std::string_view agents[] = {"claude-code", "codex", "open-code", "kimi-code"};
  for (std::size_t i = 0; i < kAgentKindCount; ++i) {
    EXPECT_EQ(to_string(static_cast<AgentKind>(i)), agents[i]) << i;
  }
  const std::string_view kinds[] = {"session_started",    "session_ended",        "prompt_submitted",
                                    "turn_started",       "tool_started",         "tool_ended",
                                    "tool_failed",        "permission_requested", "permission_resolved",
                                    "input_requested",    "input_resolved",       "stop_candidate",
                                    "turn_ended",         "turn_interrupted",     "turn_failed",
                                    "background_started", "background_ended",     "activity_running",
                                    "activity_idle",      "activity_retrying",    "heartbeat"};
  ASSERT_EQ(std::size(kinds), kEventKindCount);
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    EXPECT_EQ(to_string(static_cast<EventKind>(i)), kinds[i]) << i;
  }
  const std::string_view reasons[] = {"startup", "resume", "clear", "compact", "fork"};
  for (std::size_t i = 0; i < kSessionStartReasonCount; ++i) {
    EXPECT_EQ(to_string(static_cast<SessionStartReason>(i)), reasons[i]) << i;
  }
  EXPECT_EQ(static_cast<int>(EventKind::Heartbeat), 20);
  EXPECT_EQ(sizeof(AgentKind), 1u);
  EXPECT_EQ(sizeof(EventKind), 1u);
  EXPECT_EQ(sizeof(SessionStartReason), 1u);
}

TEST(EventEnums, OrdinalOutsideTheEnumerationHasNoString) {
  EXPECT_EQ(to_string(static_cast<AgentKind>(4)), "");
  EXPECT_EQ(to_string(static_cast<EventKind>(21)), "");
  EXPECT_EQ(to_string(static_cast<SessionStartReason>(255)), "");
}

TEST(EventEnums, CommandLineNameSelectsAgentWholeAndCaseSensitive) {
  struct Case {
    std::string_view name;
    std::optional<AgentKind> agent;
  } cases[] = {
      {"claude-code", AgentKind::ClaudeCode},
      {"codex", AgentKind::Codex},
      {"opencode", AgentKind::OpenCode},
      {"kimi-code", AgentKind::KimiCode},
      {"open-code", std::nullopt},  // the event string, not the command-line name
      {"Codex", std::nullopt},
      {"codex ", std::nullopt},
      {"code", std::nullopt},
      {"", std::nullopt},
      {std::string_view("codex\0", 6), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_from_command_line(c.name), c.agent) << c.name;
  }
  EXPECT_EQ(command_line_name(AgentKind::OpenCode), "opencode");
}

TEST(EventEnums, StartReasonFromExactText) {
  EXPECT_EQ(start_reason_from_string("fork"), SessionStartReason::Fork);
  EXPECT_EQ(start_reason_from_string("startup"), SessionStartReason::Startup);
  EXPECT_EQ(start_reason_from_string("Resume"), std::nullopt);
  EXPECT_EQ(start_reason_from_string("clear "), std::nullopt);
  EXPECT_EQ(start_reason_from_string(""), std::nullopt);
}

}  // namespace
}  // namespace hook::event
