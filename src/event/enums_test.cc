#include "event/enums.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/source_text.h"

namespace hook::event {
namespace {

using testing::read_source_file;

// The `backticked` words of `text`, in order.
std::vector<std::string> code_spans(std::string_view text) { return testing::spans_between(text, '`'); }

// The line of `document` at `at`, up to its line feed.
std::string_view line_at(std::string_view document, std::size_t at) {
  return document.substr(at, document.find('\n', at) - at);
}

// The line of the document's tables that begins with `first_cell`.
std::string_view table_row(std::string_view document, std::string_view first_cell) {
  for (std::size_t at = document.find(first_cell); at != std::string_view::npos;
       at = document.find(first_cell, at + 1)) {
    if (at == 0 || document[at - 1] == '\n') return line_at(document, at);
  }
  return {};
}

// The strings a collector reads are the ones docs/protocol.md promises it,
// in ordinal order: the kinds table row by row, and the values of the
// "agent" and "session_start_reason" members.
TEST(EventEnums, StringsAreTheProtocolDocumentsInOrdinalOrder) {
  const std::string document = read_source_file("docs/protocol.md");
  ASSERT_FALSE(document.empty());

  // "| `session_started` | SessionStart | ..." under "### Kinds", one row per kind.
  const std::size_t kinds_at = document.find("### Kinds");
  ASSERT_NE(kinds_at, std::string::npos);
  // The table starts after the heading's blank line and ends at the next one.
  const std::size_t table = document.find("\n\n", kinds_at) + 2;
  const std::string_view rows =
      std::string_view(document).substr(table, document.find("\n\n", table) - table);
  std::vector<std::string> documented_kinds;
  for (std::size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1) {
    const std::vector<std::string> cells = code_spans(line_at(rows, at));
    if (!cells.empty() && cells[0] != "kind") documented_kinds.push_back(cells[0]);
    if (rows.find('\n', at) == std::string_view::npos) break;
  }
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < kEventKindCount; ++i) kinds.emplace_back(to_string(static_cast<EventKind>(i)));
  EXPECT_EQ(kinds, documented_kinds);

  // "| `agent` | always | `claude-code`, `codex`, `open-code` or `kimi-code`: note ..."
  const std::string_view agent_row = table_row(document, "| `agent` |");
  std::vector<std::string> documented_agents = code_spans(agent_row.substr(0, agent_row.find(':')));
  documented_agents.erase(documented_agents.begin());  // the member's own name
  std::vector<std::string> agents;
  for (std::size_t i = 0; i < kAgentKindCount; ++i) agents.emplace_back(to_string(static_cast<AgentKind>(i)));
  EXPECT_EQ(agents, documented_agents);

  std::vector<std::string> documented_reasons = code_spans(table_row(document, "| `session_start_reason` |"));
  ASSERT_FALSE(documented_reasons.empty());
  documented_reasons.erase(documented_reasons.begin(), documented_reasons.begin() + 2);  // member and kind
  std::vector<std::string> reasons;
  for (std::size_t i = 0; i < kSessionStartReasonCount; ++i) {
    reasons.emplace_back(to_string(static_cast<SessionStartReason>(i)));
  }
  EXPECT_EQ(reasons, documented_reasons);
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
