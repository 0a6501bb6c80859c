/*
 * Gives a RejectReason its short name and its explanatory sentence, both read from one constant
 * table through the same lookup, so the two texts for a reason cannot drift apart.
 */
#include "event/reject_reason.h"

#include "base/outcome_table.h"

namespace hook::event {
namespace {

constexpr std::array<OutcomeText<RejectReason>, 5> kTexts{{
    {RejectReason::UnsupportedAgent, "UnsupportedAgent",
     "the agent and version are not one of the supported pairs (see hook-adapter-check --version)"},
    {RejectReason::InvalidEvent, "InvalidEvent",
     "the event is not one the agent serves, or its fields break the event rules"},
    {RejectReason::InvalidIdentifier, "InvalidIdentifier",
     "a native identifier is malformed or looks like a credential"},
    {RejectReason::PayloadTooLarge, "PayloadTooLarge",
     "the payload's compact JSON text is longer than 1 MiB"},
    {RejectReason::EventTooLarge, "EventTooLarge", "the event's JSON text is longer than 16384 bytes"},
}};
// Keep the rows in the order of the enumerators' values, 0 to 4; a row out of step stops the
// build.
static_assert(in_ordinal_order(kTexts));

}  // namespace

const char* to_string(RejectReason reason) { return outcome_text(kTexts, reason).name; }
const char* message(RejectReason reason) { return outcome_text(kTexts, reason).message; }

}  // namespace hook::event
