#pragma once

// Which payload members fill the four native identifier fields of an event,
// per agent, and how they are read. A member that exists and is not null
// decides alone: a bad one refuses the event even when a later key holds a
// good identifier, and a good one hides whatever later keys hold.

#include <span>
#include <string_view>

#include "base/result.h"
#include "event/canonical_event.h"
#include "event/enums.h"
#include "event/reject_reason.h"
#include "json/value.h"

namespace hook::normalize {

using IdResult = Result<event::NativeId, event::RejectReason>;

// Keys tried from left to right for each identifier field of one agent.
struct IdentifierKeys {
  std::span<const std::string_view> session;
  std::span<const std::string_view> turn;
  std::span<const std::string_view> request;
  std::span<const std::string_view> task;
};

const IdentifierKeys& identifier_keys(event::AgentKind agent);

// The first member of `keys` in `scope` that exists and is not null must be
// a string passing the native identifier rule; it becomes the identifier (a
// view into the payload). Any other type, or a failing text, gives
// InvalidIdentifier. No such member, or a scope that is not an object: an
// absent identifier.
IdResult first_native_id(json::Value scope, std::span<const std::string_view> keys);

// Like first_native_id over "turn_id", "prompt_id", but an unsigned integer
// is accepted too and becomes its decimal text (only kimi-code numbers its
// turns this way).
IdResult first_turn_id_or_number(json::Value scope);

// Reads the four identifiers of `agent` from `scope` into `event`, in the
// order session, turn, request, task, stopping at the first refusal.
Status<event::RejectReason> read_native_ids(event::AgentKind agent, json::Value scope,
                                            event::CanonicalEvent& event);

}  // namespace hook::normalize
