#pragma once

// The events of opencode, which names its event in the payload's "type" and
// puts the details, its own identifiers included, inside "properties". Some
// events carry a status in "properties" that decides the kind.

#include <array>
#include <string_view>

#include "base/result.h"
#include "event/enums.h"
#include "event/reject_reason.h"
#include "json/value.h"

namespace hook::normalize {

struct OpenCodeEvent {
  event::EventKind kind;
  json::Value identifier_scope;  // the "properties" member, whatever its type
};

// The "type" values opencode is served for ("session.status" only with one of
// its three statuses); its plugin forwards exactly these.
inline constexpr std::array<std::string_view, 8> kOpenCodeServedTypes = {
    "session.status",     "session.idle",   "session.error",    "permission.asked",
    "permission.replied", "question.asked", "question.replied", "question.rejected"};

// InvalidEvent when "type" is missing, not a string or not a known name,
// when "properties" is missing (null is fine), or, for "session.status",
// when "/status/type" inside "properties" is not "busy", "idle" or "retry".
Result<OpenCodeEvent, event::RejectReason> map_opencode_event(json::Value payload);

// The containers below the payload's root that map_opencode_event and the
// identifier lookup in "properties" read.
inline constexpr std::array<std::string_view, 2> kOpenCodePathsRead = {"/properties", "/properties/status"};

}  // namespace hook::normalize
