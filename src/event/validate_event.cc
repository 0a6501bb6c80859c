#include "event/validate_event.h"

#include <array>
#include <string>

#include "event/agent_profile.h"
#include "event/event_json.h"
#include "event/native_identifier.h"

namespace hook::event {
namespace {

// A start reason belongs only on a top-level session_started event that
// names its session and no request or task.
bool start_reason_fits(const AgentProfile& profile, const CanonicalEvent& event) {
  return profile.allows_session_start_reason && event.kind == EventKind::SessionStarted &&
         event.native_session_id.has_value() && !event.native_task_id.has_value() &&
         !event.native_request_id.has_value() && !event.child_session;
}

bool fields_fit_profile(const AgentProfile& profile, std::string_view agent_version,
                        const CanonicalEvent& event) {
  if (event.agent != profile.agent) return false;
  if (event.adapter_version != agent_version) return false;
  if (!profile.allows(event.kind)) return false;
  if (event.session_start_reason) {
    if (!start_reason_fits(profile, event)) return false;
  } else if (event.child_session && !profile.allows_child_session) {
    return false;
  }
  if (event.schema_version != 1) return false;
  return !event.native_sequence || profile.allows_native_sequence;
}

Status<RejectReason> check_identifiers(const CanonicalEvent& event) {
  const std::array<const NativeId*, 4> ids = {&event.native_session_id, &event.native_turn_id,
                                              &event.native_request_id, &event.native_task_id};
  for (const NativeId* id : ids) {
    if (!id->has_value()) continue;
    if (auto status = check_native_identifier(id->text()); !status) return status;
  }
  return {};
}

}  // namespace

Status<RejectReason> validate_event(std::string_view agent, std::string_view agent_version,
                                    const CanonicalEvent& event) {
  auto profile = find_profile(agent, agent_version);
  if (!profile) return fail(profile.error());
  if (!fields_fit_profile(*profile.value(), agent_version, event)) {
    return fail(RejectReason::InvalidEvent);
  }
  if (auto status = check_identifiers(event); !status) return status;

  // After the rules above the text stays well under a kilobyte, so this
  // refuses nothing today; it keeps the frame bound true if they loosen.
  std::string text;
  text.reserve(512);
  append_event_text(event, text);
  if (text.size() > kMaxEventTextBytes) return fail(RejectReason::EventTooLarge);
  return {};
}

}  // namespace hook::event
