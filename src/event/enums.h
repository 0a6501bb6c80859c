#pragma once

// The three enumerations of the event model. Each is held as a one-byte
// ordinal in a fixed order (the allowed-kind masks of the agent profiles are
// indexed by EventKind ordinals) and written as a fixed ASCII string that needs
// no escaping in JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hook::event {

enum class AgentKind : std::uint8_t {
  ClaudeCode = 0,
  Codex = 1,
  OpenCode = 2,
  KimiCode = 3,
};
inline constexpr std::size_t kAgentKindCount = 4;

enum class EventKind : std::uint8_t {
  SessionStarted = 0,
  SessionEnded = 1,
  PromptSubmitted = 2,
  TurnStarted = 3,
  ToolStarted = 4,
  ToolEnded = 5,
  ToolFailed = 6,
  PermissionRequested = 7,
  PermissionResolved = 8,
  InputRequested = 9,
  InputResolved = 10,
  StopCandidate = 11,
  TurnEnded = 12,
  TurnInterrupted = 13,
  TurnFailed = 14,
  BackgroundStarted = 15,
  BackgroundEnded = 16,
  ActivityRunning = 17,
  ActivityIdle = 18,
  ActivityRetrying = 19,
  Heartbeat = 20,
};
inline constexpr std::size_t kEventKindCount = 21;

enum class SessionStartReason : std::uint8_t {
  Startup = 0,
  Resume = 1,
  Clear = 2,
  Compact = 3,
  Fork = 4,
};
inline constexpr std::size_t kSessionStartReasonCount = 5;

// The string written into the event ("open-code" for OpenCode). An ordinal
// outside the enumeration gives the empty string.
std::string_view to_string(AgentKind agent);
std::string_view to_string(EventKind kind);
std::string_view to_string(SessionStartReason reason);

// The --agent value that selects the agent ("opencode" for OpenCode).
std::string_view command_line_name(AgentKind agent);

// Whole, byte-for-byte match against the four command-line names: "opencode"
// selects OpenCode, while its event string "open-code" selects nothing.
std::optional<AgentKind> agent_from_command_line(std::string_view name);

// Whole, byte-for-byte match against the five reason strings.
std::optional<SessionStartReason> start_reason_from_string(std::string_view text);

}  // namespace hook::event
