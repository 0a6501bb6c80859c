#pragma once

// claude-code tells child sessions (sub-agents, tasks) apart from the
// top-level session only through members of its payload, and says why a
// session started in "source". These rules derive both; the other agents
// never set either.

#include <optional>

#include "base/result.h"
#include "event/enums.h"
#include "event/reject_reason.h"
#include "json/value.h"

namespace hook::normalize {

struct SessionTraits {
  bool child_session = false;
  std::optional<event::SessionStartReason> start_reason;
};

// In order, the first deciding: "parent_session_id" present -> child; a
// background kind -> not a child; "agent_id" or "task_id" present -> child;
// any kind but session_started -> not a child. A top-level session_started
// event carries the "source" reason when it has no "request_id" and a valid
// session id (a bad session id gives InvalidIdentifier). Present means
// existing and not null, whatever the type.
Result<SessionTraits, event::RejectReason> claude_session_traits(json::Value payload, event::EventKind kind);

}  // namespace hook::normalize
