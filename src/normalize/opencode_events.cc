#include "normalize/opencode_events.h"

#include <array>
#include <optional>
#include <string_view>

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

template <std::size_t N>
std::optional<EventKind> find_kind(const std::array<NamedKind, N>& table, std::string_view name) {
  for (const NamedKind& row : table) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

std::optional<EventKind> status_kind(json::Value properties) {
  auto status = json::resolve_pointer(properties, "/status/type");
  if (!status || !status->is_string()) return std::nullopt;
  return find_kind(kStatusKinds, status->as_string());
}

}  // namespace

Result<OpencodeEvent, RejectReason> map_opencode_event(json::Value payload) {
  auto type = payload.find("type");
  if (!type || !type->is_string()) return fail(RejectReason::InvalidEvent);
  auto properties = payload.find("properties");
  if (!properties) return fail(RejectReason::InvalidEvent);

  std::string_view name = type->as_string();
  auto kind = name == kStatusEvent ? status_kind(*properties) : find_kind(kFixedKinds, name);
  if (!kind) return fail(RejectReason::InvalidEvent);
  return OpencodeEvent{*kind, *properties};
}

}  // namespace hook::normalize
