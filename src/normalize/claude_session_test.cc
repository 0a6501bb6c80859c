/*
 * Runs claude-code payloads through normalisation and compares the complete outcome, either the
 * event's JSON text or the name of the refusal reason. The first test is a table that goes through
 * normalized(), so event name mapping, session traits, identifier reading and validation all take
 * part in each row. The second calls claude_session_traits directly, which shows what that step
 * decides before the identifiers are read into an event. The rows depend on each other for
 * meaning: several differ in one member, so that a changed result points at the rule for that
 * member.
 */
#include "normalize/claude_session.h"

#include <gtest/gtest.h>

#include "normalize/normalize_test_support.h"

namespace hook::normalize {
namespace {

using testing::event_json;
using testing::normalized;

// The expected text is either a complete event from event_json or a bare reason such as
// InvalidIdentifier, because normalized() gives one string for both outcomes.
struct Case {
  const char* name;
  const char* payload;
  std::string expected;
};

// Child session is settled before the start reason, and a child gets no reason: source "resume"
// with parent_session_id "" yields child_session and drops "resume". Presence is what counts for a
// parent or task member, so "" and false are present while null is absent. A sub-agent's own start
// or stop is the exception for agent_id, but a parent still makes it a child.
TEST(ClaudeSession, ChildSessionAndStartReasonRulesInOrder) {
  const std::string started = "session_started";
  // The whole text is compared, so a member left out of the expected string is asserted to be
  // absent. That is how a dropped start reason is checked: source "Resume" or "startup " still
  // gives an event with its session id, just without session_start_reason. A request_id also
  // suppresses the reason, whereas the turn_id in the "compact" row does not.
  const Case cases[] = {
      {"start with reason", R"({"hook_event_name":"SessionStart","session_id":"s1","source":"resume"})",
       event_json("claude-code", started, R"(,"session_start_reason":"resume","native_session_id":"s1")")},
      {"every reason text", R"({"hook_event_name":"SessionStart","sessionID":"s1","source":"fork"})",
       event_json("claude-code", started, R"(,"session_start_reason":"fork","native_session_id":"s1")")},
      {"null session_id falls through",
       R"({"hook_event_name":"SessionStart","session_id":null,"sessionID":"s2","source":"compact","turn_id":"t"})",
       event_json("claude-code", started,
                  R"(,"session_start_reason":"compact","native_session_id":"s2","native_turn_id":"t")")},
      {"reason in other case", R"({"hook_event_name":"SessionStart","session_id":"s1","source":"Resume"})",
       event_json("claude-code", started, R"(,"native_session_id":"s1")")},
      {"reason with blank", R"({"hook_event_name":"SessionStart","session_id":"s1","source":"startup "})",
       event_json("claude-code", started, R"(,"native_session_id":"s1")")},
      {"reason not a string", R"({"hook_event_name":"SessionStart","session_id":"s1","source":1})",
       event_json("claude-code", started, R"(,"native_session_id":"s1")")},
      {"no source", R"({"hook_event_name":"SessionStart","session_id":"s1"})",
       event_json("claude-code", started, R"(,"native_session_id":"s1")")},
      {"request id cancels reason",
       R"({"hook_event_name":"SessionStart","session_id":"s1","source":"resume","request_id":"r1"})",
       event_json("claude-code", started, R"(,"native_session_id":"s1","native_request_id":"r1")")},
      {"no session id, no reason", R"({"hook_event_name":"SessionStart","source":"resume"})",
       event_json("claude-code", started)},
      {"bad session id type", R"({"hook_event_name":"SessionStart","session_id":42,"source":"resume"})",
       "InvalidIdentifier"},
      {"empty session id", R"({"hook_event_name":"SessionStart","session_id":"","source":"resume"})",
       "InvalidIdentifier"},
      {"parent makes a child, empty or not",
       R"({"hook_event_name":"SessionStart","session_id":"s1","source":"resume","parent_session_id":""})",
       event_json("claude-code", started, R"(,"child_session":true,"native_session_id":"s1")")},
      {"null parent counts as absent",
       R"({"hook_event_name":"SessionStart","session_id":"s1","source":"resume","parent_session_id":null})",
       event_json("claude-code", started, R"(,"session_start_reason":"resume","native_session_id":"s1")")},
      {"agent id on a start makes a child",
       R"({"hook_event_name":"SessionStart","session_id":"s1","source":"clear","agent_id":"a1"})",
       event_json("claude-code", started,
                  R"(,"child_session":true,"native_session_id":"s1","native_task_id":"a1")")},
      {"sub-agent start is top level", R"({"hook_event_name":"SubagentStart","agent_id":"a1"})",
       event_json("claude-code", "background_started", R"(,"native_task_id":"a1")")},
      {"sub-agent stop is top level", R"({"hook_event_name":"SubagentStop","task_id":"t1","agent_id":"a1"})",
       event_json("claude-code", "background_ended", R"(,"native_task_id":"t1")")},
      {"parent decides before background",
       R"({"hook_event_name":"SubagentStart","parent_session_id":"p","agent_id":"a1"})",
       event_json("claude-code", "background_started", R"(,"child_session":true,"native_task_id":"a1")")},
      {"agent id makes a tool event a child", R"({"hook_event_name":"PreToolUse","agent_id":"a1"})",
       event_json("claude-code", "tool_started", R"(,"child_session":true,"native_task_id":"a1")")},
      {"null agent id is absent", R"({"hook_event_name":"PreToolUse","agent_id":null})",
       event_json("claude-code", "tool_started")},
      {"task id of any type makes a child, then fails", R"({"hook_event_name":"PreToolUse","task_id":7})",
       "InvalidIdentifier"},
      {"false agent id is present", R"({"hook_event_name":"Stop","agent_id":false})", "InvalidIdentifier"},
      {"reason only on a start", R"({"hook_event_name":"Stop","session_id":"s1","source":"resume"})",
       event_json("claude-code", "stop_candidate", R"(,"native_session_id":"s1")")},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(normalized("claude-code", c.payload), c.expected) << c.name;
  }
}

// Through the function itself: a start reason is decided before the
// identifiers are read, and a bad session id ends it there.
TEST(ClaudeSession, TraitsOfOnePayload) {
  // The payload carries no hook_event_name, since the function takes the kind as an argument. The
  // null task_id has to count as absent; if it counted as present, the session would become a
  // child and lose its start reason.
  testing::ParsedPayload payload(R"({"session_id":"s1","source":"startup","task_id":null})");
  ASSERT_TRUE(payload.ok());
  // The same document is asked about twice with different kinds, here as a start and below as a
  // tool end, so any difference in the answers comes from the kind alone.
  auto start = claude_session_traits(payload.root(), event::EventKind::SessionStarted);
  ASSERT_TRUE(start.ok());
  EXPECT_FALSE(start->child_session);
  EXPECT_EQ(start->start_reason, event::SessionStartReason::Startup);
  // The source member is still "startup" here, yet a kind other than SessionStarted must leave the
  // reason empty.
  auto tool = claude_session_traits(payload.root(), event::EventKind::ToolEnded);
  ASSERT_TRUE(tool.ok());
  EXPECT_FALSE(tool->start_reason.has_value());

  // This session id has the right JSON type and fails on its text, so the refusal shows that the
  // content rule is applied here too and not just the type check.
  testing::ParsedPayload bad(R"({"session_id":"Bearer-x","source":"startup"})");
  auto refused = claude_session_traits(bad.root(), event::EventKind::SessionStarted);
  // Stops the test if the result holds traits, because error() on the next line is meant for a
  // refusal.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), event::RejectReason::InvalidIdentifier);
}

}  // namespace
}  // namespace hook::normalize
