/*
 * Turns a CollectorFailure into its short name or its sentence by indexing one table with the
 * code's distance from the first entry.
 */
#include "base/collector_failure.h"

#include "base/outcome_table.h"

namespace hook {
namespace {

using enum CollectorFailure;

constexpr std::array<OutcomeText<CollectorFailure>, 5> kTexts{{
    {Io, "Io", "a file or socket operation failed"},
    {Untrusted, "Untrusted", "the descriptor or the process behind the socket is not the one expected"},
    {Unsafe, "Unsafe", "a location, type, owner, permission or size test failed"},
    {Malformed, "Malformed", "the descriptor is not a well-formed endpoint descriptor"},
    {TooLarge, "TooLarge", "more bytes than the limit allows"},
}};
// Lookup goes by position and compares no codes, so a misplaced entry would print another code's
// text: Malformed, 4, must sit at index 3.
static_assert(in_ordinal_order(kTexts));

}  // namespace

const char* to_string(CollectorFailure failure) { return outcome_text(kTexts, failure).name; }
const char* message(CollectorFailure failure) { return outcome_text(kTexts, failure).message; }

}  // namespace hook
