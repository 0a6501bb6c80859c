/*
 * Takes a payload through a fixed series of checks and hands back an event once every one has
 * passed. The agent's profile selects between two mappings: hook-style agents get kind and session
 * traits from the top level, and opencode gets its kind together with the scope where its
 * identifiers sit. Both paths then join for identifier reading and final validation. Each step
 * returns its failure at once, so the order of the steps decides which reason is reported.
 */
#include "normalize/normalize_event.h"

#include <utility>

#include "event/agent_profile.h"
#include "event/validate_event.h"
#include "json/writer.h"
#include "normalize/claude_session.h"
#include "normalize/hook_event_names.h"
#include "normalize/native_ids.h"
#include "normalize/opencode_events.h"

namespace hook::normalize {
namespace {

using event::AgentKind;
using event::AgentProfile;
using event::CanonicalEvent;
using event::RejectReason;

// Sets kind, child session and start reason from a hook-style payload; the
// identifiers are read from the payload itself.
Status<RejectReason> map_hook_payload(const AgentProfile& profile, json::Value payload,
                                      CanonicalEvent& event) {
  auto name = payload.find("hook_event_name");
  if (!name || !name->is_string()) {
    return fail(RejectReason::InvalidEvent, describe("hook_event_name is missing or not a string"));
  }
  // The detail for a refused name is built after the lookup failed, so accepted events do not pay
  // for it.
  auto kind = map_hook_event_name(name->as_string(), profile);
  if (!kind) return fail(RejectReason::InvalidEvent, unserved_hook_event(name->as_string(), profile));
  event.kind = *kind;
  // The other hook-style agents keep the event's default child session and start reason, even if
  // their payload has a parent_session_id.
  if (profile.agent != AgentKind::ClaudeCode) return {};

  auto traits = claude_session_traits(payload, *kind);
  if (!traits) return std::move(traits).failure();
  event.child_session = traits->child_session;
  event.session_start_reason = traits->start_reason;
  return {};
}

}  // namespace

Result<CanonicalEvent, RejectReason> normalize_event(std::string_view agent, std::string_view agent_version,
                                                     json::Value payload) {
  auto profile = event::find_profile(agent, agent_version);
  if (!profile) return std::move(profile).failure();
  if (!payload.is_object()) return fail(RejectReason::InvalidEvent, describe("the payload is not an object"));
  // Measured before mapping, so an oversized payload with an unknown name is reported as
  // PayloadTooLarge. A length equal to the limit passes.
  if (const std::size_t length = json::compact_length(payload); length > kMaxPayloadTextBytes) {
    return fail(RejectReason::PayloadTooLarge,
                describe("the payload is ", length, " bytes written compactly, over the limit of ",
                         kMaxPayloadTextBytes));
  }

  CanonicalEvent event;
  event.agent = profile.value()->agent;
  // This is a view of the caller's text, so agent_version has to outlive the returned event, as
  // does the buffer behind the payload.
  event.adapter_version = agent_version;
  json::Value identifier_scope = payload;
  if (event.agent == AgentKind::OpenCode) {
    auto mapped = map_opencode_event(payload);
    if (!mapped) return std::move(mapped).failure();
    event.kind = mapped->kind;
    identifier_scope = mapped->identifier_scope;
  } else if (auto status = map_hook_payload(*profile.value(), payload, event); !status) {
    return std::move(status).failure();
  }

  // Comes after the mapping, which may have changed the scope, and so that an unserved name is
  // reported before a bad identifier.
  if (auto status = read_native_ids(event.agent, identifier_scope, event); !status) {
    return std::move(status).failure();
  }
  if (auto status = event::validate_event(agent, agent_version, event); !status) {
    return std::move(status).failure();
  }
  return event;
}

// Must list each nested container the opencode path reads; one left out could make a lean parse
// decide differently from a full one.
std::span<const std::string_view> payload_paths_read(std::string_view agent) {
  if (agent == event::kOpenCodeProfile.command_line_name) return kOpenCodePathsRead;
  return {};
}

json::ParseOptions payload_parse_options(std::string_view agent) {
  return json::ParseOptions{.lean = true, .kept_paths = payload_paths_read(agent)};
}

}  // namespace hook::normalize
