#pragma once

// Turns the run's one hook payload into one validated CanonicalEvent, or
// refuses it. Reads the payload and never changes it; nothing of it beyond
// the event name, the members that decide child session and start reason,
// and the native identifiers goes into the event, and those only as views.

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"
#include "event/canonical_event.h"
#include "event/reject_reason.h"
#include "json/reader.h"
#include "json/value.h"

namespace hook::normalize {

// A payload whose compact JSON text is longer than this is refused. The text
// may be longer than the bytes read (1E2 is written 100.0), so this is a
// check of its own and not the input limit again.
inline constexpr std::size_t kMaxPayloadTextBytes = 1048576;

// `agent` and `agent_version` are the --agent and --agent-version values;
// for the hook-style agents `payload` already carries the --event value as
// "hook_event_name". Steps, first refusal deciding: profile (before the
// payload is looked at), object shape, compact size, event name mapping,
// claude-code child session and start reason, identifiers, validation.
Result<event::CanonicalEvent, event::RejectReason> normalize_event(std::string_view agent,
                                                                   std::string_view agent_version,
                                                                   json::Value payload);

// The payload's arrays and objects below the root that normalize_event reads
// for `agent`, as lean-parse paths (json::ParseOptions): none for the
// hook-style agents, which read top-level members only. A payload parsed lean
// with these kept normalises exactly as the full document does.
std::span<const std::string_view> payload_paths_read(std::string_view agent);

// A lean parse that keeps those: how the run reads `agent`'s payload.
json::ParseOptions payload_parse_options(std::string_view agent);

}  // namespace hook::normalize
