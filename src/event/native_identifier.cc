#include "event/native_identifier.h"

#include <algorithm>
#include <iterator>

namespace hook::event {
namespace {

bool is_identifier_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// How a credential begins, in the case its issuer writes it. A shape counts
// only at the start of an identifier: "ses_hf_1" is a session id, "hf_1" a
// Hugging Face token.
struct CredentialShape {
  std::string_view prefix;
  // 0: the prefix alone is the shape. Otherwise exactly this many of
  // [A-Z0-9] must follow it, ending the identifier or followed by another
  // byte (an AWS access key id is the prefix and 16 such bytes, no more).
  std::size_t upper_alnum_run;
};

constexpr CredentialShape kCredentialShapes[] = {
    {"sk-", 0},    {"sk_", 0},  // secret API keys of AI services
    {"Bearer", 0},              // bearer tokens, as the authorisation header writes them
    {"eyJ", 0},                 // JSON Web Tokens (base64url of '{"')
    {"ghp_", 0},   {"gho_", 0},  {"ghu_", 0},  {"ghs_", 0},  {"ghr_", 0},  {"github_pat_", 0},  // GitHub
    {"glpat-", 0},                                                                              // GitLab
    {"xoxb-", 0},  {"xoxp-", 0}, {"xoxa-", 0}, {"xoxr-", 0}, {"xoxs-", 0},                      // Slack
    {"AKIA", 16},  {"ASIA", 16},  // AWS access key ids
    {"AIza", 0},                  // Google API keys
    {"hf_", 0},                   // Hugging Face
    {"npm_", 0},                  // npm
};

// One- and two-byte identifiers are too short to carry a credential and are
// exempt, even when they spell the start of one.
constexpr std::size_t kShortestCheckedForCredentials = 3;

bool has_shape(std::string_view text, const CredentialShape& shape) {
  // The first byte settles almost every row without a comparison call.
  if (text.front() != shape.prefix.front() || !text.starts_with(shape.prefix)) return false;
  if (shape.upper_alnum_run == 0) return true;
  const std::string_view rest = text.substr(shape.prefix.size());
  const std::size_t run =
      std::min(rest.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), rest.size());
  return run == shape.upper_alnum_run;
}

// The shape `text` begins with, or null.
const CredentialShape* credential_shape(std::string_view text) {
  if (text.size() < kShortestCheckedForCredentials) return nullptr;
  const auto* found = std::find_if(std::begin(kCredentialShapes), std::end(kCredentialShapes),
                                   [text](const CredentialShape& shape) { return has_shape(text, shape); });
  return found == std::end(kCredentialShapes) ? nullptr : found;
}

// The rule a refused identifier breaks, never its bytes: it may be a secret.
[[gnu::cold]] Detail credential_rule(const CredentialShape& shape) {
  Detail detail = describe("begins like a credential (", shape.prefix);
  if (shape.upper_alnum_run != 0) detail << " and " << shape.upper_alnum_run << " of A-Z0-9";
  detail << ")";
  return detail;
}

}  // namespace

Status<RejectReason> check_native_identifier(std::string_view text) {
  if (text.empty()) return fail(RejectReason::InvalidIdentifier, describe("is empty"));
  if (text.size() > kMaxNativeIdentifierBytes) {
    return fail(RejectReason::InvalidIdentifier,
                describe("is longer than ", kMaxNativeIdentifierBytes, " bytes (", text.size(), ")"));
  }
  if (const auto* bad = std::find_if_not(text.begin(), text.end(), is_identifier_byte); bad != text.end()) {
    return fail(RejectReason::InvalidIdentifier,
                describe("holds a byte other than ASCII letters, digits, '-', '.', ':' and '_' (at byte ",
                         static_cast<std::size_t>(bad - text.begin()), ")"));
  }
  if (const CredentialShape* shape = credential_shape(text)) {
    return fail(RejectReason::InvalidIdentifier, credential_rule(*shape));
  }
  return {};
}

}  // namespace hook::event
