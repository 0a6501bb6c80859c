#include "event/enums.h"

#include <array>

namespace hook::event {
namespace {

constexpr std::array<std::string_view, kAgentKindCount> kAgentStrings = {"claude-code", "codex", "open-code",
                                                                         "kimi-code"};

constexpr std::array<std::string_view, kAgentKindCount> kAgentCommandLineNames = {"claude-code", "codex",
                                                                                  "opencode", "kimi-code"};

constexpr std::array<std::string_view, kEventKindCount> kEventKindStrings = {
    "session_started",    "session_ended",        "prompt_submitted",
    "turn_started",       "tool_started",         "tool_ended",
    "tool_failed",        "permission_requested", "permission_resolved",
    "input_requested",    "input_resolved",       "stop_candidate",
    "turn_ended",         "turn_interrupted",     "turn_failed",
    "background_started", "background_ended",     "activity_running",
    "activity_idle",      "activity_retrying",    "heartbeat"};

constexpr std::array<std::string_view, kSessionStartReasonCount> kStartReasonStrings = {
    "startup", "resume", "clear", "compact", "fork"};

// Ordinals come from our own code, but an event is a plain record that a
// caller may fill with any byte; reading past a table is never an option.
template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Enum value) {
  auto ordinal = static_cast<std::size_t>(value);
  return ordinal < N ? names[ordinal] : std::string_view();
}

template <typename Enum, std::size_t N>
std::optional<Enum> find_by_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(AgentKind agent) { return name_of(kAgentStrings, agent); }
std::string_view to_string(EventKind kind) { return name_of(kEventKindStrings, kind); }
std::string_view to_string(SessionStartReason reason) { return name_of(kStartReasonStrings, reason); }

std::string_view command_line_name(AgentKind agent) { return name_of(kAgentCommandLineNames, agent); }

std::optional<AgentKind> agent_from_command_line(std::string_view name) {
  return find_by_name<AgentKind>(kAgentCommandLineNames, name);
}

std::optional<SessionStartReason> start_reason_from_string(std::string_view text) {
  return find_by_name<SessionStartReason>(kStartReasonStrings, text);
}

}  // namespace hook::event
