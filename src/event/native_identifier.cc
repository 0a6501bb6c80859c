#include "event/native_identifier.h"

#include <algorithm>
#include <array>

namespace hook::event {
namespace {

bool is_identifier_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '-' || c == '.' || c == ':' || c == '_';
}

// Beginnings of secret API keys, bearer tokens and JSON Web Tokens (the
// base64url form of '{"'). Case-sensitive: "bearer" or "BEARER" passes.
constexpr std::array<std::string_view, 4> kCredentialPrefixes = {"sk-", "sk_", "Bearer", "eyJ"};

// One- and two-byte identifiers are too short to carry a credential and are
// exempt, even when they spell the start of one.
constexpr std::size_t kShortestCheckedForCredentials = 3;

bool looks_like_credential(std::string_view text) {
  if (text.size() < kShortestCheckedForCredentials) return false;
  return std::any_of(kCredentialPrefixes.begin(), kCredentialPrefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

}  // namespace

Status<RejectReason> check_native_identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxNativeIdentifierBytes) {
    return fail(RejectReason::InvalidIdentifier);
  }
  if (!std::all_of(text.begin(), text.end(), is_identifier_byte)) {
    return fail(RejectReason::InvalidIdentifier);
  }
  if (looks_like_credential(text)) return fail(RejectReason::InvalidIdentifier);
  return {};
}

}  // namespace hook::event
