#pragma once

// The native event names of the hook-style agents and which agents send each
// one, in the order the agents' documentation lists them. The adapter maps
// names through it (hook_event_names.h); hook-adapter-setup writes one hook
// per served name from the very same rows, so the two cannot drift apart.

#include <array>
#include <cstdint>
#include <string_view>

#include "event/agent_profile.h"
#include "event/enums.h"

namespace hook::normalize {

// Which of the hook-style agents a name is served for.
enum class ServedFor : std::uint8_t {
  AllHookAgents,
  AllButCodex,
  KimiCodeOnly,
  InterruptAccepted,  // the profile's accepts_interrupt switch
  HeartbeatAccepted,  // the profile's accepts_session_heartbeat switch
};

struct HookEventName {
  std::string_view name;
  event::EventKind kind;
  ServedFor served_for;
};

inline constexpr std::array<HookEventName, 16> kHookEventNames = {{
    {"SessionStart", event::EventKind::SessionStarted, ServedFor::AllHookAgents},
    {"SessionEnd", event::EventKind::SessionEnded, ServedFor::AllHookAgents},
    {"UserPromptSubmit", event::EventKind::PromptSubmitted, ServedFor::AllHookAgents},
    {"TurnStarted", event::EventKind::TurnStarted, ServedFor::KimiCodeOnly},
    {"PreToolUse", event::EventKind::ToolStarted, ServedFor::AllHookAgents},
    {"PostToolUse", event::EventKind::ToolEnded, ServedFor::AllHookAgents},
    {"PostToolUseFailure", event::EventKind::ToolFailed, ServedFor::AllButCodex},
    {"PermissionRequest", event::EventKind::PermissionRequested, ServedFor::AllHookAgents},
    {"PermissionResult", event::EventKind::PermissionResolved, ServedFor::KimiCodeOnly},
    {"Stop", event::EventKind::StopCandidate, ServedFor::AllHookAgents},
    {"Interrupt", event::EventKind::TurnInterrupted, ServedFor::InterruptAccepted},
    {"StopFailure", event::EventKind::TurnFailed, ServedFor::AllButCodex},
    {"SubagentStart", event::EventKind::BackgroundStarted, ServedFor::AllHookAgents},
    {"TaskStarted", event::EventKind::BackgroundStarted, ServedFor::KimiCodeOnly},
    {"SubagentStop", event::EventKind::BackgroundEnded, ServedFor::AllHookAgents},
    {"SessionHeartbeat", event::EventKind::Heartbeat, ServedFor::HeartbeatAccepted},
}};

// Whether a row marked `served_for` is served for `profile`'s agent (never
// for open-code, which has no hook names).
constexpr bool is_served(ServedFor served_for, const event::AgentProfile& profile) {
  if (profile.agent == event::AgentKind::OpenCode) return false;
  switch (served_for) {
    case ServedFor::AllHookAgents: return true;
    case ServedFor::AllButCodex: return profile.agent != event::AgentKind::Codex;
    case ServedFor::KimiCodeOnly: return profile.agent == event::AgentKind::KimiCode;
    case ServedFor::InterruptAccepted: return profile.accepts_interrupt;
    case ServedFor::HeartbeatAccepted: return profile.accepts_session_heartbeat;
  }
  return false;
}

// The kinds that `profile`'s served names map to.
constexpr std::uint32_t served_kinds(const event::AgentProfile& profile) {
  std::uint32_t kinds = 0;
  for (const HookEventName& row : kHookEventNames) {
    if (is_served(row.served_for, profile)) kinds |= event::kinds_of({row.kind});
  }
  return kinds;
}

// A profile admits exactly the kinds of the names it serves: a served name
// whose kind the profile refused would be dropped at validation, and an
// admitted kind that no name gives is a rule nothing exercises.
static_assert(served_kinds(event::kClaudeCodeProfile) == event::kClaudeCodeProfile.allowed_kinds);
static_assert(served_kinds(event::kCodexProfile) == event::kCodexProfile.allowed_kinds);
static_assert(served_kinds(event::kKimiCodeProfile) == event::kKimiCodeProfile.allowed_kinds);

}  // namespace hook::normalize
