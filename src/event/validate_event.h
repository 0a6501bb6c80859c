#pragma once

// The last step of normalisation: makes sure that a built event is one the
// calling agent, at its pinned version, may produce, that its fields fit
// together, that no native identifier is malformed or looks like a
// credential, and that its JSON text fits a wire frame.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "event/canonical_event.h"
#include "event/reject_reason.h"

namespace hook::event {

// The frame limit of the wire protocol, which the event's text must fit.
inline constexpr std::size_t kMaxEventTextBytes = 16384;

// `agent` and `agent_version` are the --agent and --agent-version values.
// Rules run in a fixed order and the first failure decides the reason:
// profile (UnsupportedAgent); agent, version, kind, start reason and child
// session, schema version, sequence (InvalidEvent); identifiers
// (InvalidIdentifier); text size (EventTooLarge).
Status<RejectReason> validate_event(std::string_view agent, std::string_view agent_version,
                                    const CanonicalEvent& event);

}  // namespace hook::event
