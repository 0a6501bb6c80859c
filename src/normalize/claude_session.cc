/*
 * Decides from a payload and its event kind whether the event belongs to a child session, and for
 * a top-level session start also finds the reason. The checks run in a fixed order, and only a
 * start that none of them settled reaches the session id lookup, the one step that can reject the
 * payload.
 */
#include "normalize/claude_session.h"

#include <array>
#include <string_view>
#include <utility>

#include "normalize/native_ids.h"

namespace hook::normalize {
namespace {

using event::EventKind;
using event::RejectReason;

bool is_present(json::Value payload, std::string_view key) {
  auto member = payload.find(key);
  return member && !member->is_null();
}

// Only a top-level session start names a reason; a start that answers a
// request, or one whose session cannot be named, carries none.
Result<SessionTraits, RejectReason> top_level_start(json::Value payload) {
  if (is_present(payload, "request_id")) return SessionTraits{};
  constexpr std::array<std::string_view, 2> kSessionKeys = {"session_id", "sessionID"};
  auto session = first_native_id(payload, kSessionKeys);
  // A rejected id fails the whole call, while an absent one only leaves the reason out.
  if (!session) return std::move(session).failure();
  if (!session->has_value()) return SessionTraits{};
  auto source = payload.find("source");
  if (!source || !source->is_string()) return SessionTraits{};
  return SessionTraits{.child_session = false,
                       .start_reason = event::start_reason_from_string(source->as_string())};
}

}  // namespace

Result<SessionTraits, RejectReason> claude_session_traits(json::Value payload, EventKind kind) {
  constexpr SessionTraits kChild{.child_session = true, .start_reason = std::nullopt};
  constexpr SessionTraits kTopLevel{};
  if (is_present(payload, "parent_session_id")) return kChild;
  // Must stay ahead of the next check: a background event with a "task_id" is still top-level.
  if (kind == EventKind::BackgroundStarted || kind == EventKind::BackgroundEnded) return kTopLevel;
  if (is_present(payload, "agent_id") || is_present(payload, "task_id")) return kChild;
  if (kind != EventKind::SessionStarted) return kTopLevel;
  return top_level_start(payload);
}

}  // namespace hook::normalize
