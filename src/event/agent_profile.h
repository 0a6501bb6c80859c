#pragma once

// The built-in description of each supported agent at its one pinned
// version: the kinds its events may have and the switches that normalisation
// and validation consult. An agent at any other version has no profile, and
// its events are dropped until this table changes.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/result.h"
#include "event/enums.h"
#include "event/reject_reason.h"

namespace hook::event {

// A set of event kinds, one bit per EventKind ordinal, written as the kinds
// it holds.
constexpr std::uint32_t kinds_of(std::initializer_list<EventKind> kinds) {
  std::uint32_t bits = 0;
  for (EventKind kind : kinds) bits |= 1u << static_cast<unsigned>(kind);
  return bits;
}
static_assert(kEventKindCount <= 32, "a kind set holds 32 kinds");

struct AgentProfile {
  AgentKind agent;
  std::string_view command_line_name;  // the exact --agent value that selects it
  std::string_view pinned_version;     // the only --agent-version accepted
  std::uint32_t allowed_kinds;         // kinds_of(...): the kinds its served events map to
  bool allows_child_session;
  bool allows_session_start_reason;
  bool accepts_interrupt;          // "Interrupt" becomes turn_interrupted
  bool accepts_session_heartbeat;  // "SessionHeartbeat" becomes heartbeat
  bool allows_native_sequence;

  constexpr bool allows(EventKind kind) const {
    auto ordinal = static_cast<unsigned>(kind);
    return ordinal < 32 && ((allowed_kinds >> ordinal) & 1u) != 0;
  }
};

inline constexpr AgentProfile kClaudeCodeProfile{
    .agent = AgentKind::ClaudeCode,
    .command_line_name = "claude-code",
    .pinned_version = "2.1.318",
    .allowed_kinds =
        kinds_of({EventKind::SessionStarted, EventKind::SessionEnded, EventKind::PromptSubmitted,
                  EventKind::ToolStarted, EventKind::ToolEnded, EventKind::ToolFailed,
                  EventKind::PermissionRequested, EventKind::StopCandidate, EventKind::TurnFailed,
                  EventKind::BackgroundStarted, EventKind::BackgroundEnded}),
    .allows_child_session = true,
    .allows_session_start_reason = true,
    .accepts_interrupt = false,
    .accepts_session_heartbeat = false,
    .allows_native_sequence = false,
};

inline constexpr AgentProfile kCodexProfile{
    .agent = AgentKind::Codex,
    .command_line_name = "codex",
    .pinned_version = "0.166.0",
    .allowed_kinds = kinds_of({EventKind::SessionStarted, EventKind::SessionEnded, EventKind::PromptSubmitted,
                               EventKind::ToolStarted, EventKind::ToolEnded, EventKind::PermissionRequested,
                               EventKind::StopCandidate, EventKind::TurnInterrupted,
                               EventKind::BackgroundStarted, EventKind::BackgroundEnded}),
    .allows_child_session = false,
    .allows_session_start_reason = false,
    .accepts_interrupt = true,
    .accepts_session_heartbeat = false,
    .allows_native_sequence = false,
};

inline constexpr AgentProfile kOpenCodeProfile{
    .agent = AgentKind::OpenCode,
    .command_line_name = "opencode",
    .pinned_version = "1.19.5",
    .allowed_kinds =
        kinds_of({EventKind::PermissionRequested, EventKind::PermissionResolved, EventKind::InputRequested,
                  EventKind::InputResolved, EventKind::TurnFailed, EventKind::ActivityRunning,
                  EventKind::ActivityIdle, EventKind::ActivityRetrying}),
    .allows_child_session = false,
    .allows_session_start_reason = false,
    .accepts_interrupt = false,
    .accepts_session_heartbeat = false,
    .allows_native_sequence = false,
};

inline constexpr AgentProfile kKimiCodeProfile{
    .agent = AgentKind::KimiCode,
    .command_line_name = "kimi-code",
    .pinned_version = "2.4.1",
    .allowed_kinds =
        kinds_of({EventKind::SessionStarted, EventKind::SessionEnded, EventKind::PromptSubmitted,
                  EventKind::TurnStarted, EventKind::ToolStarted, EventKind::ToolEnded, EventKind::ToolFailed,
                  EventKind::PermissionRequested, EventKind::PermissionResolved, EventKind::StopCandidate,
                  EventKind::TurnInterrupted, EventKind::TurnFailed, EventKind::BackgroundStarted,
                  EventKind::BackgroundEnded, EventKind::Heartbeat}),
    .allows_child_session = false,
    .allows_session_start_reason = false,
    .accepts_interrupt = true,
    .accepts_session_heartbeat = true,
    .allows_native_sequence = false,
};

// Indexed by AgentKind ordinal.
inline constexpr std::array<const AgentProfile*, kAgentKindCount> kAgentProfiles = {
    &kClaudeCodeProfile, &kCodexProfile, &kOpenCodeProfile, &kKimiCodeProfile};

// The profile whose command-line name equals `agent` and whose pinned version
// equals `agent_version`, both compared whole and byte for byte; otherwise
// UnsupportedAgent. No trimming, case folding or version ordering.
Result<const AgentProfile*, RejectReason> find_profile(std::string_view agent,
                                                       std::string_view agent_version);

}  // namespace hook::event
