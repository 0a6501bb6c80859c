#pragma once

// The two JSON forms of a CanonicalEvent. Both leave out absent optional
// fields and a false child_session, so they always have the same compact
// length:
// - the text form, members in declaration order, which validation measures;
// - the object value, members in byte-wise key order, which the envelope
//   carries as its "event" member.

#include <string>

#include "event/canonical_event.h"
#include "json/value.h"

namespace hook::event {

// Appends the compact text form to `out`.
void append_event_text(const CanonicalEvent& event, std::string& out);
std::string event_text(const CanonicalEvent& event);

// Builds the object value in `doc` and returns its node; this is the event's
// last use. Its strings are views, never copies: the version into the
// argument vector, identifiers into the payload buffer, and a numeric turn id
// into `event` itself. So `event` must stay where it is, unchanged, until
// `doc` has been written; the && only marks that nothing reads it afterwards.
json::NodeId to_json_object(CanonicalEvent&& event, json::Document& doc);

}  // namespace hook::event
