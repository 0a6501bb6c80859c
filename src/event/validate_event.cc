/*
 * Accepts or refuses a built event in stages, and the first stage to fail ends the call. The
 * command-line agent and version select a profile, misfit holds the event's fields against that
 * profile, check_identifiers looks at the native ids, and last the event is written out and its
 * length measured. Nothing is kept between calls.
 */
#include "event/validate_event.h"

#include <array>
#include <string>
#include <utility>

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

// The rule `event` breaks for `profile`, or null when it fits.
const char* misfit(const AgentProfile& profile, std::string_view agent_version, const CanonicalEvent& event) {
  // The profile was picked by the command line, not by the event, so an event built for another
  // agent must stop here before the wrong profile's rules judge it.
  if (event.agent != profile.agent) return "agent is not the --agent value";
  if (event.adapter_version != agent_version) return "adapter_version is not the --agent-version value";
  if (!profile.allows(event.kind)) return "kind is not one the agent's profile allows";
  // With a start reason set, start_reason_fits already refuses a child session, so the else branch
  // has to look only at events without a reason.
  if (event.session_start_reason) {
    if (!start_reason_fits(profile, event)) {
      return "session_start_reason is set on an event that is not a top-level session start";
    }
  } else if (event.child_session && !profile.allows_child_session) {
    return "child_session is set for an agent without child sessions";
  }
  if (event.schema_version != 1) return "schema_version is not 1";
  if (event.native_sequence && !profile.allows_native_sequence) {
    return "native_sequence is set for an agent that sends none";
  }
  return nullptr;
}

Status<RejectReason> check_identifiers(const CanonicalEvent& event) {
  // The two arrays run in parallel: entry i of kNames must name entry i of ids, or the detail
  // blames the wrong field. Their order also decides which of several bad identifiers is reported.
  const std::array<const NativeId*, 4> ids = {&event.native_session_id, &event.native_turn_id,
                                              &event.native_request_id, &event.native_task_id};
  constexpr std::array<std::string_view, 4> kNames = {"native_session_id", "native_turn_id",
                                                      "native_request_id", "native_task_id"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // An absent identifier is fine, but one that is present and empty still goes to the check.
    if (!ids[i]->has_value()) continue;
    if (auto status = check_native_identifier(ids[i]->text()); !status) {
      return fail(status.error(), describe(kNames[i], " ", status.detail().text()));
    }
  }
  return {};
}

}  // namespace

Status<RejectReason> validate_event(std::string_view agent, std::string_view agent_version,
                                    const CanonicalEvent& event) {
  auto profile = find_profile(agent, agent_version);
  if (!profile) return std::move(profile).failure();
  if (const char* rule = misfit(*profile.value(), agent_version, event); rule != nullptr) {
    Detail detail = describe(rule);
    if (!profile.value()->allows(event.kind))
      detail << " (" << to_string(event.kind) << " for " << agent << ")";
    return fail(RejectReason::InvalidEvent, std::move(detail));
  }
  if (auto status = check_identifiers(event); !status) return status;

  // After the rules above the text stays well under a kilobyte, so this
  // refuses nothing today; it keeps the frame bound true if they loosen.
  std::string text;
  text.reserve(512);
  append_event_text(event, text);
  // A text of exactly 16384 bytes passes; 16385 is refused.
  if (text.size() > kMaxEventTextBytes) {
    return fail(RejectReason::EventTooLarge,
                describe("the event is ", text.size(), " bytes, over the limit of ", kMaxEventTextBytes));
  }
  return {};
}

}  // namespace hook::event
