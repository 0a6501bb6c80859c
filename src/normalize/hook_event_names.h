#pragma once

// The native event names of the hook-style agents (claude-code, codex,
// kimi-code), which name their event in the payload's "hook_event_name".
// A name is compared whole and byte for byte; a name that is unknown, or not
// served for the calling agent, maps to nothing and never falls through to a
// neighbouring kind.

#include <optional>
#include <string_view>

#include "base/detail.h"
#include "event/agent_profile.h"
#include "event/enums.h"

namespace hook::normalize {

// The kind that `name` stands for when `profile`'s agent sends it; nothing
// for a name it may not send (and for open-code, which has no hook names).
std::optional<event::EventKind> map_hook_event_name(std::string_view name,
                                                    const event::AgentProfile& profile);

// Why map_hook_event_name gave nothing, for the diagnostic twin:
// "StopFailure is not served for codex", or that the name is no hook event.
Detail unserved_hook_event(std::string_view name, const event::AgentProfile& profile);

}  // namespace hook::normalize
