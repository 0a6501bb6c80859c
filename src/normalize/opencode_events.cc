/*
 * Turns an opencode payload into an event kind plus the value in which identifiers are looked up.
 * The type is read first; the kind then comes from a fixed table or, for session.status, from a
 * second table keyed by the status inside properties. Both tables are searched by exact,
 * case-sensitive match, and a name without a row ends as InvalidEvent with a detail. Compile-time
 * checks tie the tables to the served types and to opencode's profile, so these have to change
 * together.
 */
#include "normalize/opencode_events.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "event/agent_profile.h"
#include "json/pointer.h"

namespace hook::normalize {
namespace {

using event::EventKind;
using event::RejectReason;

struct NamedKind {
  std::string_view name;
  EventKind kind;
};

// Names whose kind does not depend on a status.
constexpr std::array<NamedKind, 7> kFixedKinds = {{
    {"session.idle", EventKind::ActivityIdle},
    {"session.error", EventKind::TurnFailed},
    {"permission.asked", EventKind::PermissionRequested},
    {"permission.replied", EventKind::PermissionResolved},
    {"question.asked", EventKind::InputRequested},
    {"question.replied", EventKind::InputResolved},
    {"question.rejected", EventKind::InputResolved},
}};

constexpr std::string_view kStatusEvent = "session.status";

constexpr std::array<NamedKind, 3> kStatusKinds = {{
    {"busy", EventKind::ActivityRunning},
    {"idle", EventKind::ActivityIdle},
    {"retry", EventKind::ActivityRetrying},
}};

// opencode's profile admits exactly the kinds of the types it serves.
constexpr std::uint32_t kinds_in(std::span<const NamedKind> table) {
  std::uint32_t kinds = 0;
  // OR counts a kind once however many rows give it: question.replied and question.rejected both
  // add InputResolved.
  for (const NamedKind& row : table) kinds |= event::kinds_of({row.kind});
  return kinds;
}
static_assert((kinds_in(kFixedKinds) | kinds_in(kStatusKinds)) == event::kOpenCodeProfile.allowed_kinds);

// The served types are exactly the names mapped here.
constexpr bool names_the_served_types() {
  // The sizes are 8 and 7 + 1. With them equal and no served type listed twice, finding each
  // served type here also proves that no row is left over.
  if (kOpenCodeServedTypes.size() != kFixedKinds.size() + 1) return false;
  for (std::string_view type : kOpenCodeServedTypes) {
    bool found = type == kStatusEvent;
    for (const NamedKind& row : kFixedKinds) found = found || row.name == type;
    if (!found) return false;
  }
  return true;
}
static_assert(names_the_served_types());

template <std::size_t N>
std::optional<EventKind> find_kind(const std::array<NamedKind, N>& table, std::string_view name) {
  for (const NamedKind& row : table) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

std::optional<EventKind> status_kind(json::Value properties) {
  // A status that is itself a string, such as "busy", has no type member to reach, so it yields
  // nullopt just as an unknown status does.
  auto status = json::resolve_pointer(properties, "/status/type");
  if (!status || !status->is_string()) return std::nullopt;
  return find_kind(kStatusKinds, status->as_string());
}

[[gnu::cold]] Detail unmapped(std::string_view name) {
  if (name == kStatusEvent) {
    return describe("properties.status.type of ", kStatusEvent, " is missing or not busy, idle or retry");
  }
  return describe("type is not an event type opencode is served for");
}

}  // namespace

Result<OpenCodeEvent, RejectReason> map_opencode_event(json::Value payload) {
  auto type = payload.find("type");
  if (!type || !type->is_string()) {
    return fail(RejectReason::InvalidEvent, describe("type is missing or not a string"));
  }
  // Only absence is refused here: a null or string properties passes, and a fixed name still gets
  // its kind.
  auto properties = payload.find("properties");
  if (!properties) return fail(RejectReason::InvalidEvent, describe("properties is missing"));

  std::string_view name = type->as_string();
  auto kind = name == kStatusEvent ? status_kind(*properties) : find_kind(kFixedKinds, name);
  if (!kind) return fail(RejectReason::InvalidEvent, unmapped(name));
  return OpenCodeEvent{*kind, *properties};
}

}  // namespace hook::normalize
