#include "normalize/hook_event_names.h"

#include <array>

namespace hook::normalize {
namespace {

using event::AgentKind;
using event::AgentProfile;
using event::EventKind;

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
  EventKind kind;
  ServedFor served_for;
};

constexpr std::array<HookEventName, 16> kHookEventNames = {{
    {"SessionStart", EventKind::SessionStarted, ServedFor::AllHookAgents},
    {"SessionEnd", EventKind::SessionEnded, ServedFor::AllHookAgents},
    {"UserPromptSubmit", EventKind::PromptSubmitted, ServedFor::AllHookAgents},
    {"TurnStarted", EventKind::TurnStarted, ServedFor::KimiCodeOnly},
    {"PreToolUse", EventKind::ToolStarted, ServedFor::AllHookAgents},
    {"PostToolUse", EventKind::ToolEnded, ServedFor::AllHookAgents},
    {"PostToolUseFailure", EventKind::ToolFailed, ServedFor::AllButCodex},
    {"PermissionRequest", EventKind::PermissionRequested, ServedFor::AllHookAgents},
    {"PermissionResult", EventKind::PermissionResolved, ServedFor::KimiCodeOnly},
    {"Stop", EventKind::StopCandidate, ServedFor::AllHookAgents},
    {"Interrupt", EventKind::TurnInterrupted, ServedFor::InterruptAccepted},
    {"StopFailure", EventKind::TurnFailed, ServedFor::AllButCodex},
    {"SubagentStart", EventKind::BackgroundStarted, ServedFor::AllHookAgents},
    {"TaskStarted", EventKind::BackgroundStarted, ServedFor::KimiCodeOnly},
    {"SubagentStop", EventKind::BackgroundEnded, ServedFor::AllHookAgents},
    {"SessionHeartbeat", EventKind::Heartbeat, ServedFor::HeartbeatAccepted},
}};

bool is_served(ServedFor served_for, const AgentProfile& profile) {
  switch (served_for) {
    case ServedFor::AllHookAgents: return true;
    case ServedFor::AllButCodex: return profile.agent != AgentKind::Codex;
    case ServedFor::KimiCodeOnly: return profile.agent == AgentKind::KimiCode;
    case ServedFor::InterruptAccepted: return profile.accepts_interrupt;
    case ServedFor::HeartbeatAccepted: return profile.accepts_session_heartbeat;
  }
  return false;
}

}  // namespace

std::optional<EventKind> map_hook_event_name(std::string_view name, const AgentProfile& profile) {
  if (profile.agent == AgentKind::OpenCode) return std::nullopt;
  for (const HookEventName& row : kHookEventNames) {
    if (row.name != name) continue;
    if (!is_served(row.served_for, profile)) return std::nullopt;
    return row.kind;
  }
  return std::nullopt;
}

}  // namespace hook::normalize
