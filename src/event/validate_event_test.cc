/*
 * Checks validate_event by reducing its result to one byte, either kAccepted or a reason's code.
 * Table rows start from the event that event_of builds, alter it through a change function, and go
 * through run, which takes the agent name and version from the event's own profile. Tests of the
 * command-line values pass those strings by hand instead, so that they can disagree with the
 * event.
 */
#include "event/validate_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "event/agent_profile.h"
#include "event/event_json.h"
#include "support/agent_pins.h"

namespace hook::event {
namespace {

// These two straddle the identifier limit: 128 bytes pass, 129 are refused.
const std::string kLongId(128, 'a');
const std::string kTooLongId(129, 'a');

// A minimal event as normalisation builds it for `agent` at its pinned version.
CanonicalEvent event_of(AgentKind agent, EventKind kind) {
  // schema_version keeps its default, which has to be 1 for any of these events to be accepted.
  CanonicalEvent event;
  event.agent = agent;
  // The enumerator's value is the index, so kAgentProfiles has to follow the order of AgentKind.
  event.adapter_version = kAgentProfiles[static_cast<std::size_t>(agent)]->pinned_version;
  event.kind = kind;
  return event;
}

// kAccepted for a pass, else the reason's code.
std::uint8_t outcome(std::string_view agent, std::string_view version, const CanonicalEvent& event) {
  auto status = validate_event(agent, version, event);
  // The reasons run from 0 to 4 and kAccepted is 8, so no refusal can be mistaken for a pass.
  return status.ok() ? kAccepted : static_cast<std::uint8_t>(status.error());
}

// The name and version come from the profile of the event's own agent, so while adapter_version is
// left alone a refusal comes from a rule after those two. The command-line name is used because it
// can differ from the event's spelling, as with opencode.
std::uint8_t outcome(const CanonicalEvent& event) {
  const AgentProfile& profile = *kAgentProfiles[static_cast<std::size_t>(event.agent)];
  return outcome(profile.command_line_name, profile.pinned_version, event);
}

constexpr std::uint8_t code(RejectReason reason) { return static_cast<std::uint8_t>(reason); }
constexpr std::uint8_t kInvalidEvent = code(RejectReason::InvalidEvent);
constexpr std::uint8_t kInvalidIdentifier = code(RejectReason::InvalidIdentifier);

struct Case {
  const char* name;
  AgentKind agent;
  EventKind kind;
  std::function<void(CanonicalEvent&)> change;
  std::uint8_t expected;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh event for each row keeps one row's change from reaching the next.
    CanonicalEvent event = event_of(c.agent, c.kind);
    c.change(event);
    EXPECT_EQ(outcome(event), c.expected) << c.name;
  }
}

using A = AgentKind;
using K = EventKind;

TEST(ValidateEvent, StartReasonOnlyOnTopLevelClaudeSessionStart) {
  // Sets the session id along with the reason, because a reason without one is refused. Rows that
  // call this and then set one more field therefore hang on that field alone.
  auto resume = [](CanonicalEvent& e) {
    e.session_start_reason = SessionStartReason::Resume;
    e.native_session_id = NativeId("s1");
  };
  run({
      {"resume with session id", A::ClaudeCode, K::SessionStarted, resume, kAccepted},
      {"turn id is not restricted", A::ClaudeCode, K::SessionStarted,
       [&](CanonicalEvent& e) {
         resume(e);
         // start_reason_fits does not look at the turn id, so this stays accepted.
         e.native_turn_id = NativeId("t1");
       },
       kAccepted},
      {"with request id", A::ClaudeCode, K::SessionStarted,
       [&](CanonicalEvent& e) {
         resume(e);
         e.native_request_id = NativeId("r1");
       },
       kInvalidEvent},
      {"with task id", A::ClaudeCode, K::SessionStarted,
       [&](CanonicalEvent& e) {
         resume(e);
         e.native_task_id = NativeId("t1");
       },
       kInvalidEvent},
      {"without session id", A::ClaudeCode, K::SessionStarted,
       [](CanonicalEvent& e) { e.session_start_reason = SessionStartReason::Fork; }, kInvalidEvent},
      {"child session", A::ClaudeCode, K::SessionStarted,
       [&](CanonicalEvent& e) {
         resume(e);
         // The last row shows that this agent may have child sessions, so the refusal here comes
         // from combining one with a start reason.
         e.child_session = true;
       },
       kInvalidEvent},
      {"on tool_started", A::ClaudeCode, K::ToolStarted, resume, kInvalidEvent},
      {"on codex", A::Codex, K::SessionStarted, resume, kInvalidEvent},
      {"on kimi-code", A::KimiCode, K::SessionStarted, resume, kInvalidEvent},
      {"child session without reason", A::ClaudeCode, K::SessionStarted,
       [](CanonicalEvent& e) { e.child_session = true; }, kAccepted},
  });
}

TEST(ValidateEvent, FieldRulesForEveryAgent) {
  auto child = [](CanonicalEvent& e) { e.child_session = true; };
  // Zero still counts as set: the rule asks whether a sequence is present, not what it is.
  auto sequence = [](CanonicalEvent& e) { e.native_sequence = 0; };
  // 2 and 0 lie on either side of 1, since the rule is equality and not a minimum.
  auto schema2 = [](CanonicalEvent& e) { e.schema_version = 2; };
  auto schema0 = [](CanonicalEvent& e) { e.schema_version = 0; };
  auto nothing = [](CanonicalEvent&) {};
  // The last two rows cast 21 and 200 to a kind: such values must be refused as not allowed, not
  // matched by accident. The schema 0 row uses Heartbeat, which kimi-code accepts elsewhere in the
  // table, so that refusal is due to the schema.
  run({
      {"claude child", A::ClaudeCode, K::ToolStarted, child, kAccepted},
      {"codex child", A::Codex, K::ToolStarted, child, kInvalidEvent},
      {"open-code child", A::OpenCode, K::ActivityIdle, child, kInvalidEvent},
      {"kimi child", A::KimiCode, K::ToolStarted, child, kInvalidEvent},
      {"claude sequence", A::ClaudeCode, K::ToolStarted, sequence, kInvalidEvent},
      {"codex sequence", A::Codex, K::ToolStarted, sequence, kInvalidEvent},
      {"open-code sequence", A::OpenCode, K::ActivityIdle, sequence, kInvalidEvent},
      {"kimi sequence", A::KimiCode, K::ToolStarted, sequence, kInvalidEvent},
      {"schema 2", A::Codex, K::StopCandidate, schema2, kInvalidEvent},
      {"schema 0", A::KimiCode, K::Heartbeat, schema0, kInvalidEvent},
      {"claude turn_ended", A::ClaudeCode, K::TurnEnded, nothing, kInvalidEvent},
      {"codex turn_ended", A::Codex, K::TurnEnded, nothing, kInvalidEvent},
      {"open-code turn_ended", A::OpenCode, K::TurnEnded, nothing, kInvalidEvent},
      {"kimi turn_ended", A::KimiCode, K::TurnEnded, nothing, kInvalidEvent},
      {"codex heartbeat", A::Codex, K::Heartbeat, nothing, kInvalidEvent},
      {"kimi heartbeat", A::KimiCode, K::Heartbeat, nothing, kAccepted},
      {"open-code tool_started", A::OpenCode, K::ToolStarted, nothing, kInvalidEvent},
      {"kind past the table", A::KimiCode, static_cast<K>(21), nothing, kInvalidEvent},
      {"kind past the mask width", A::KimiCode, static_cast<K>(200), nothing, kInvalidEvent},
  });
}

TEST(ValidateEvent, IdentifiersInFieldOrder) {
  // The refused identifier rows set a single bad field, so the reason can have only one source.
  // The last row breaks two rules, and the kind wins because misfit runs before check_identifiers.
  run({
      {"all four good", A::KimiCode, K::ToolStarted,
       [](CanonicalEvent& e) {
         // One event covers the longest accepted id, an id made from the number 0, and ids holding
         // a hyphen and a colon.
         e.native_session_id = NativeId(kLongId);
         e.native_turn_id = NativeId::from_unsigned(0);
         e.native_request_id = NativeId("r-1");
         e.native_task_id = NativeId("t:1");
       },
       kAccepted},
      {"empty session id", A::Codex, K::StopCandidate,
       [](CanonicalEvent& e) { e.native_session_id = NativeId(""); }, kInvalidIdentifier},
      {"129-byte turn id", A::Codex, K::StopCandidate,
       [](CanonicalEvent& e) { e.native_turn_id = NativeId(kTooLongId); }, kInvalidIdentifier},
      {"request id with blank", A::KimiCode, K::StopCandidate,
       [](CanonicalEvent& e) { e.native_request_id = NativeId("r 1"); }, kInvalidIdentifier},
      {"task id like a key", A::ClaudeCode, K::StopCandidate,
       [](CanonicalEvent& e) { e.native_task_id = NativeId("sk-abc"); }, kInvalidIdentifier},
      {"bad kind before bad id", A::Codex, K::TurnEnded,
       [](CanonicalEvent& e) { e.native_task_id = NativeId("a/b"); }, kInvalidEvent},
  });
}

TEST(ValidateEvent, ProfileDecidesFirst) {
  // The kind is refused for codex and the session id is empty, yet the answer is UnsupportedAgent,
  // because find_profile fails before either is looked at.
  CanonicalEvent event = event_of(A::Codex, K::TurnEnded);
  event.native_session_id = NativeId("");
  EXPECT_EQ(outcome("codex", "0.166.1", event), code(RejectReason::UnsupportedAgent));
  // The version and event are the same in this check and the next; only the name differs, and
  // open-code finds no profile.
  EXPECT_EQ(outcome("open-code", pins::kOpenCode, event_of(A::OpenCode, K::ActivityIdle)),
            code(RejectReason::UnsupportedAgent));
  EXPECT_EQ(outcome("opencode", pins::kOpenCode, event_of(A::OpenCode, K::ActivityIdle)), kAccepted);
}

TEST(ValidateEvent, AgentAndVersionMustMatchTheCommandLine) {
  // The event's agent must be the profile's; "opencode" means open-code.
  EXPECT_EQ(outcome("codex", pins::kCodex, event_of(A::ClaudeCode, K::ToolStarted)), kInvalidEvent);
  CanonicalEvent event = event_of(A::ClaudeCode, K::ToolStarted);
  // The command line below carries the pinned version, so the profile is found and the refusal
  // comes from the event's own adapter_version.
  event.adapter_version = "2.1.31";
  EXPECT_EQ(outcome("claude-code", pins::kClaudeCode, event), kInvalidEvent);
}

// With identifiers capped at 128 bytes the size rule cannot refuse a valid
// event; the largest one stays far below the frame limit.
TEST(ValidateEvent, LargestValidEventIsSmall) {
  // A start reason rules out request and task ids, so no single event holds everything; the two
  // shapes are tried in turn.
  CanonicalEvent event = event_of(A::ClaudeCode, K::SessionStarted);
  event.session_start_reason = SessionStartReason::Compact;
  event.native_session_id = NativeId(kLongId);
  event.native_turn_id = NativeId(kLongId);
  EXPECT_EQ(outcome(event), kAccepted);
  // The reason has to go first, since start_reason_fits would refuse it beside the fields set
  // next.
  event.session_start_reason.reset();
  event.child_session = true;
  event.native_request_id = NativeId(kLongId);
  event.native_task_id = NativeId(kLongId);
  EXPECT_EQ(outcome(event), kAccepted);
  // Four ids of 128 bytes take 512, which leaves as much again for names and fixed fields; 1024 is
  // a sixteenth of the frame limit.
  EXPECT_LT(event_text(event).size(), 1024u);
}

}  // namespace
}  // namespace hook::event
