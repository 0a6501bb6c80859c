/*
 * Finds each identifier by trying an ordered list of payload keys, checks the text found, and
 * stores four results in the event. The agent selects the key lists, and kimi-code alone takes the
 * route that also accepts numbers for its turn. A refusal carries both a reason and a detail
 * naming the offending key.
 */
#include "normalize/native_ids.h"

#include <array>
#include <optional>
#include <utility>

#include "event/native_identifier.h"

namespace hook::normalize {
namespace {

using event::AgentKind;
using event::NativeId;
using event::RejectReason;

constexpr std::array<std::string_view, 2> kSessionKeys = {"session_id", "sessionID"};
// Order is precedence: with turn_id "t1" and prompt_id "p1" the turn is "t1".
constexpr std::array<std::string_view, 2> kTurnKeys = {"turn_id", "prompt_id"};
constexpr std::array<std::string_view, 2> kTaskKeys = {"task_id", "agent_id"};
constexpr std::array<std::string_view, 1> kHookRequestKeys = {"request_id"};
// "id" is a fallback for the request here, while the claude-code and codex list leaves it out, so
// their "id" members are ignored.
constexpr std::array<std::string_view, 2> kKimiRequestKeys = {"request_id", "id"};
constexpr std::array<std::string_view, 2> kOpenCodeRequestKeys = {"requestID", "id"};

// The initialisers are positional and follow the field order session, turn, request, task;
// swapping two would compile, since all have the same type. The spans point at the arrays above,
// which have static storage.
constexpr IdentifierKeys kHookKeys{kSessionKeys, kTurnKeys, kHookRequestKeys, kTaskKeys};
constexpr IdentifierKeys kKimiKeys{kSessionKeys, kTurnKeys, kKimiRequestKeys, kTaskKeys};
constexpr IdentifierKeys kOpenCodeKeys{kSessionKeys, kTurnKeys, kOpenCodeRequestKeys, kTaskKeys};

// The key travels with the value so that a refusal can name the member that was actually chosen.
struct PresentMember {
  std::string_view key;
  json::Value value;
};

// The first member of `keys` that exists with a non-null value.
std::optional<PresentMember> first_present(json::Value scope, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto member = scope.find(key);
    // Null is skipped like a missing member, but any other value ends the search, even one that is
    // later refused.
    if (member && !member->is_null()) return PresentMember{key, *member};
  }
  return std::nullopt;
}

// "session_id begins like a credential (sk-)": the member and the rule.
[[gnu::cold]] Detail naming(std::string_view key, const Detail& rule) {
  return describe(key, " ", rule.text());
}

// Expects an identifier that was present. An empty text still has to come through here, because ""
// in the payload is a refusal and not an absent identifier.
IdResult checked(std::string_view key, NativeId id) {
  if (auto status = event::check_native_identifier(id.text()); !status) {
    return fail(status.error(), naming(key, status.detail()));
  }
  return id;
}

}  // namespace

// Returns a reference to one of the constants above, so the caller has nothing to keep alive.
const IdentifierKeys& identifier_keys(AgentKind agent) {
  switch (agent) {
    case AgentKind::KimiCode: return kKimiKeys;
    case AgentKind::OpenCode: return kOpenCodeKeys;
    case AgentKind::ClaudeCode:
    case AgentKind::Codex: break;
  }
  return kHookKeys;
}

IdResult first_native_id(json::Value scope, std::span<const std::string_view> keys) {
  auto member = first_present(scope, keys);
  // Absence is a success holding an empty NativeId, which callers must tell apart from a failure.
  if (!member) return NativeId();
  if (!member->value.is_string()) {
    return fail(RejectReason::InvalidIdentifier, describe(member->key, " is not a string"));
  }
  return checked(member->key, NativeId(member->value.as_string()));
}

IdResult first_turn_id_or_number(json::Value scope) {
  auto member = first_present(scope, kTurnKeys);
  if (!member) return NativeId();
  if (member->value.is_string()) return checked(member->key, NativeId(member->value.as_string()));
  // Negative and fractional numbers have other JSON types and fall to the refusal below. An
  // accepted 42 becomes "42" and passes the same text check as a string.
  if (member->value.type() == json::Type::Unsigned) {
    return checked(member->key, NativeId::from_unsigned(member->value.as_unsigned()));
  }
  return fail(RejectReason::InvalidIdentifier,
              describe(member->key, " is neither a string nor an unsigned number"));
}

Status<RejectReason> read_native_ids(AgentKind agent, json::Value scope, event::CanonicalEvent& event) {
  const IdentifierKeys& keys = identifier_keys(agent);

  auto session = first_native_id(scope, keys.session);
  if (!session) return std::move(session).failure();
  auto turn =
      agent == AgentKind::KimiCode ? first_turn_id_or_number(scope) : first_native_id(scope, keys.turn);
  if (!turn) return std::move(turn).failure();
  auto request = first_native_id(scope, keys.request);
  if (!request) return std::move(request).failure();
  auto task = first_native_id(scope, keys.task);
  if (!task) return std::move(task).failure();

  // Assigned after all four reads succeeded, so a refusal leaves the event's identifiers as they
  // were.
  event.native_session_id = session.value();
  event.native_turn_id = turn.value();
  event.native_request_id = request.value();
  event.native_task_id = task.value();
  return {};
}

}  // namespace hook::normalize
