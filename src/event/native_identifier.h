#pragma once

// The syntax every native identifier must pass, both while normalisation
// picks identifiers out of a payload and when validation checks the finished
// event: 1 to 128 bytes of ASCII letters, digits, '-', '.', ':' and '_', and
// not beginning like a credential (a secret API key, a bearer token, a JSON
// Web Token, or a token of a widely used service: GitHub, GitLab, Slack, AWS,
// Google, Hugging Face, npm), so that no secret an agent put in an id field
// leaves the host.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "event/reject_reason.h"

namespace hook::event {

inline constexpr std::size_t kMaxNativeIdentifierBytes = 128;

// Accepts or gives InvalidIdentifier, whose detail names the rule broken
// ("begins like a credential (sk-)") but never the text; the caller puts the
// member's name in front.
Status<RejectReason> check_native_identifier(std::string_view text);

}  // namespace hook::event
