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
// last use. Its strings are views where the bytes live for the whole run (the
// version in the argument vector, identifiers in the payload buffer); a
// numeric turn id, held inside the event, is copied into `doc`.
json::NodeId to_json_object(CanonicalEvent&& event, json::Document& doc);

}  // namespace hook::event
