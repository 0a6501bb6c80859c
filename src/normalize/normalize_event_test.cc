/*
 * Exercises normalisation end to end across agents: which names give which kinds, which refusal
 * comes first, how size is measured, and whether results are views into the input. Table rows are
 * turned into payload text, parsed by ParsedPayload and passed to normalize_event, or sent through
 * normalized() when a single string is enough to compare. The size tests build payloads to an
 * exact byte count with two helpers, whose arithmetic has to match how the writer prints compact
 * JSON. The last test ties the lean parse used by the run to the full parse used elsewhere here.
 */
#include "normalize/normalize_event.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "event/agent_profile.h"
#include "normalize/normalize_test_support.h"
#include "support/agent_pins.h"
#include "support/join.h"

namespace hook::normalize {
namespace {

using event::AgentProfile;
using event::kAgentProfiles;
using event::RejectReason;
using hook::testing::join;
using testing::event_json;
using testing::normalized;
using testing::ParsedPayload;

// Every native event name of every agent, with the kind it yields for
// claude-code, codex, opencode and kimi-code in that order ("" = refused).
// opencode's "session.status" rows carry their status.
struct NameRow {
  std::string_view name;
  // Goes into the opencode payload alone; for the hook-style agents a row with a status is just
  // another unknown name.
  std::string_view status;
  // Indexed by the numeric value of AgentKind, so the column order has to follow the enumerators.
  std::array<std::string_view, 4> kinds;
};

// A new event name needs a row here: the test also compares the kinds reached through these rows
// with each profile's allowed_kinds, and an admitted kind without a row fails it. Two rows may
// share a kind, as SubagentStart and TaskStarted do for kimi-code.
constexpr NameRow kNameTable[] = {
    {"SessionStart", "", {"session_started", "session_started", "", "session_started"}},
    {"SessionEnd", "", {"session_ended", "session_ended", "", "session_ended"}},
    {"UserPromptSubmit", "", {"prompt_submitted", "prompt_submitted", "", "prompt_submitted"}},
    {"TurnStarted", "", {"", "", "", "turn_started"}},
    {"PreToolUse", "", {"tool_started", "tool_started", "", "tool_started"}},
    {"PostToolUse", "", {"tool_ended", "tool_ended", "", "tool_ended"}},
    {"PostToolUseFailure", "", {"tool_failed", "", "", "tool_failed"}},
    {"PermissionRequest", "", {"permission_requested", "permission_requested", "", "permission_requested"}},
    {"PermissionResult", "", {"", "", "", "permission_resolved"}},
    {"Stop", "", {"stop_candidate", "stop_candidate", "", "stop_candidate"}},
    {"Interrupt", "", {"", "turn_interrupted", "", "turn_interrupted"}},
    {"StopFailure", "", {"turn_failed", "", "", "turn_failed"}},
    {"SubagentStart", "", {"background_started", "background_started", "", "background_started"}},
    {"TaskStarted", "", {"", "", "", "background_started"}},
    {"SubagentStop", "", {"background_ended", "background_ended", "", "background_ended"}},
    {"SessionHeartbeat", "", {"", "", "", "heartbeat"}},
    {"session.status", "busy", {"", "", "activity_running", ""}},
    {"session.status", "idle", {"", "", "activity_idle", ""}},
    {"session.status", "retry", {"", "", "activity_retrying", ""}},
    {"session.idle", "", {"", "", "activity_idle", ""}},
    {"session.error", "", {"", "", "turn_failed", ""}},
    {"permission.asked", "", {"", "", "permission_requested", ""}},
    {"permission.replied", "", {"", "", "permission_resolved", ""}},
    {"question.asked", "", {"", "", "input_requested", ""}},
    {"question.replied", "", {"", "", "input_resolved", ""}},
    {"question.rejected", "", {"", "", "input_resolved", ""}},
    // Near misses are refused, never mapped to a neighbour.
    {"stop", "", {"", "", "", ""}},
    {"Stop ", "", {"", "", "", ""}},
    {" Stop", "", {"", "", "", ""}},
    {"", "", {"", "", "", ""}},
    {"Session.Idle", "", {"", "", "", ""}},
    {"session.status", "Busy", {"", "", "", ""}},
    {"turn_ended", "", {"", "", "", ""}},
};

// Builds the payload in the agent's own shape, so each name is also tried on agents it does not
// belong to. The row "session.status" with "busy" becomes a nested status object for opencode and
// a plain hook_event_name for codex, which refuses it. Names are inserted without escaping and
// must need none.
std::string payload_for(const AgentProfile& profile, const NameRow& row) {
  if (profile.agent == event::AgentKind::OpenCode) {
    return R"({"type":")" + std::string(row.name) + R"(","properties":{"status":{"type":")" +
           std::string(row.status) + R"("}}})";
  }
  return R"({"hook_event_name":")" + std::string(row.name) + R"("})";
}

TEST(NormalizeEvent, EveryAgentAndNativeEventName) {
  // Each profile meets the whole table, so the refusals of foreign names are tested as thoroughly
  // as the accepted ones.
  for (const AgentProfile* profile : kAgentProfiles) {
    // One bit per kind, in the same layout as allowed_kinds. It starts again at zero for each
    // profile, so one agent's names cannot cover for another's.
    std::uint32_t served_kinds = 0;
    for (const NameRow& row : kNameTable) {
      ParsedPayload payload(payload_for(*profile, row));
      ASSERT_TRUE(payload.ok());
      auto result = normalize_event(profile->command_line_name, profile->pinned_version, payload.root());
      std::string_view expected = row.kinds[static_cast<std::size_t>(profile->agent)];
      // The same assertions run for each combination of agent and row; the trace adds the
      // combination to a failure message.
      SCOPED_TRACE(std::string(profile->command_line_name) + " " + std::string(row.name) + " " +
                   std::string(row.status));
      // A refused name must give InvalidEvent in particular, and it adds no bit to the set of
      // served kinds.
      if (expected.empty()) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), RejectReason::InvalidEvent);
        continue;
      }
      ASSERT_TRUE(result.ok()) << event::to_string(result.error());
      EXPECT_EQ(event::to_string(result->kind), expected);
      EXPECT_EQ(result->agent, profile->agent);
      // A repeated kind sets the same bit again, so idle reached by two opencode names counts
      // once.
      served_kinds |= 1u << static_cast<unsigned>(result->kind);
    }
    // What the names serve is exactly what the profile admits.
    EXPECT_EQ(served_kinds, profile->allowed_kinds) << profile->command_line_name;
  }
}

// Rows with two faults show which check comes first. An array sent with an unsupported version
// gives UnsupportedAgent, so the profile precedes the shape. Codex with StopFailure and session_id
// 5 gives InvalidEvent, whereas Stop with the same id gives InvalidIdentifier. The row for
// "open-code" fails on its spelling, as the accepted agent name is "opencode".
TEST(NormalizeEvent, ProfileShapeAndNameInOrder) {
  struct Case {
    std::string_view agent;
    std::string_view version;
    std::string_view payload;
    std::string_view expected;
  } cases[] = {
      {"claude-code", "2.1.317", R"([1])", "UnsupportedAgent"},
      {"claude-code", "2.1.317", R"({"hook_event_name":"Stop"})", "UnsupportedAgent"},
      {"open-code", pins::kOpenCode, R"({"type":"session.idle","properties":null})", "UnsupportedAgent"},
      {"codex", pins::kCodex, R"([{"hook_event_name":"Stop"}])", "InvalidEvent"},
      {"codex", pins::kCodex, R"("Stop")", "InvalidEvent"},
      {"codex", pins::kCodex, R"(null)", "InvalidEvent"},
      {"codex", pins::kCodex, R"({})", "InvalidEvent"},
      {"codex", pins::kCodex, R"({"hook_event_name":null})", "InvalidEvent"},
      {"codex", pins::kCodex, R"({"hook_event_name":7})", "InvalidEvent"},
      {"kimi-code", pins::kKimiCode, R"({"hook_event_name":["Stop"]})", "InvalidEvent"},
      // An unserved name is refused before any identifier is read.
      {"codex", pins::kCodex, R"({"hook_event_name":"StopFailure","session_id":5})", "InvalidEvent"},
      {"codex", pins::kCodex, R"({"hook_event_name":"Stop","session_id":5})", "InvalidIdentifier"},
  };
  for (const Case& c : cases) {
    // The version is passed explicitly here, since it is itself under test in the first rows.
    EXPECT_EQ(normalized(c.agent, c.version, c.payload), c.expected) << c.payload;
  }
}

TEST(NormalizeEvent, OtherAgentsNeverSetChildSessionOrStartReason) {
  // For claude-code this payload would give a child session, because of the parent. Here both
  // members have to be ignored and not refused, leaving the session id as the one extra member.
  const char* payload = R"({"hook_event_name":"SessionStart","session_id":"s1","source":"resume",)"
                        R"("parent_session_id":"p"})";
  EXPECT_EQ(normalized("codex", payload),
            event_json("codex", "session_started", R"(,"native_session_id":"s1")"));
  EXPECT_EQ(normalized("kimi-code", payload),
            event_json("kimi-code", "session_started", R"(,"native_session_id":"s1")"));
}

// Identifiers and the version are views into the payload buffer and the
// caller's version text: nothing of the payload is copied into the event.
TEST(NormalizeEvent, EventViewsThePayloadAndVersion) {
  ParsedPayload payload(R"({"hook_event_name":"PreToolUse","session_id":"s-1","turn_id":"t-1",)"
                        R"("request_id":"r-1","task_id":"k-1","tool_input":{"command":"rm"}})");
  ASSERT_TRUE(payload.ok());
  // A named copy gives the version a storage address of its own, so the pointer comparison below
  // can tell a view from a copy.
  std::string version = pins::kCodex;
  auto result = normalize_event("codex", version, payload.root());
  ASSERT_TRUE(result.ok());
  const event::CanonicalEvent& event = result.value();
  // Compares addresses and not text; equal characters at another address would mean the version
  // had been copied.
  EXPECT_EQ(event.adapter_version.data(), version.data());
  // The range is taken from the buffer the parser worked on, since the identifiers have to point
  // into that memory and not into the string literal above.
  const char* begin = payload.buffer().data();
  const char* end = begin + payload.buffer().size();
  for (const event::NativeId* id :
       {&event.native_session_id, &event.native_turn_id, &event.native_request_id, &event.native_task_id}) {
    ASSERT_TRUE(id->has_value());
    // Start and end are both checked, so an identifier that begins inside the buffer and runs past
    // it fails as well. The end may equal the buffer's end, being one past the last character.
    EXPECT_GE(id->text().data(), begin);
    EXPECT_LE(id->text().data() + id->text().size(), end);
  }
  // Comparing the full description also shows that tool_input has left no trace in the event.
  EXPECT_EQ(testing::describe(result), event_json("codex", "tool_started",
                                                  R"(,"native_session_id":"s-1","native_turn_id":"t-1",)"
                                                  R"("native_request_id":"r-1","native_task_id":"k-1")"));
}

// {"hook_event_name":"Stop","pad":"xxx..."} with the string sized so that the
// compact text has exactly `length` bytes.
std::string padded_payload(std::size_t length) {
  // The head takes 33 bytes and the closing quote and brace 2 more, so a length of 1048576 needs
  // 1048541 padding characters. The length must be at least 35, as the unsigned subtraction would
  // otherwise wrap round to a huge count.
  std::string head = R"({"hook_event_name":"Stop","pad":")";
  std::string text = head;
  text.append(length - head.size() - 2, 'x');
  text += R"("})";
  return text;
}

// The compact text writes each 1E2 as 100.0, two bytes more than the input;
// the padding string brings the compact text to exactly `length`.
std::string exponent_payload(std::size_t length, std::size_t numbers) {
  // Tracks two lengths at once: the input grows by what is typed, the compact count by what the
  // writer will print. With 100000 numbers the input list takes 399999 bytes and the compact one
  // 599999, commas included.
  std::string compact_head = R"({"hook_event_name":"Stop","n":[)";
  std::string input = compact_head;
  std::size_t compact = compact_head.size();
  for (std::size_t i = 0; i < numbers; ++i) {
    input += i == 0 ? "1E2" : ",1E2";
    // 100.0 has five characters, and each later element adds a comma.
    compact += i == 0 ? 5 : 6;
  }
  std::string pad_head = R"(],"pad":")";
  input += pad_head;
  // The extra 2 stand for the closing quote and brace, which are appended last but have to be
  // counted before the padding is sized.
  compact += pad_head.size() + 2;
  // For a length of 1048576 and 100000 numbers the count so far is 600041, leaving 448535 padding
  // characters. The input then has 848576 bytes, two fewer per number than its compact text. The
  // length must not be below the count, or the subtraction wraps.
  input.append(length - compact, 'y');
  input += R"("})";
  return input;
}

TEST(NormalizeEvent, PayloadSizeIsMeasuredOnCompactText) {
  const std::size_t limit = kMaxPayloadTextBytes;
  const std::string stop = event_json("codex", "stop_candidate");
  // This pair fixes the limit as inclusive: exactly 1048576 bytes pass and one more is refused.
  EXPECT_EQ(normalized("codex", padded_payload(limit)), stop);
  EXPECT_EQ(normalized("codex", padded_payload(limit + 1)), "PayloadTooLarge");

  // Whitespace in the input does not count.
  std::string spaced = padded_payload(limit);
  // Inserted right after the opening brace, where JSON allows whitespace. The input is now four
  // bytes over the limit while its compact text is still exactly at it.
  spaced.insert(1, "  \n\t");
  EXPECT_EQ(normalized("codex", spaced), stop);

  // Compact text longer than the input: the input alone would pass.
  std::string at_limit = exponent_payload(limit, 100000);
  std::string over_limit = exponent_payload(limit + 1, 100000);
  // Guards the premise of the next two checks: the input is far below the limit, so a refusal can
  // come from the compact length alone. Its 848577 bytes stay under the bound of 898576.
  ASSERT_LT(over_limit.size(), limit - 150000);
  EXPECT_EQ(normalized("codex", at_limit), stop);
  EXPECT_EQ(normalized("codex", over_limit), "PayloadTooLarge");

  // Size is checked before the name.
  std::string unknown = padded_payload(limit + 1);
  // The replacement has as many letters as the original, so the payload stays one byte over the
  // limit and has both faults at once.
  unknown.replace(unknown.find("Stop"), 4, "Nope");
  EXPECT_EQ(normalized("codex", unknown), "PayloadTooLarge");
}

// The run parses the payload lean (payload_parse_options), keeping only the
// containers normalisation reads; normalisation must decide exactly as it
// does on the full document of the same text.
TEST(NormalizeEvent, LeanDocumentDecidesAsTheFullOne) {
  // The payload is an owning string because the last rows are built at run time and the parsers
  // need text that stays alive.
  struct Row {
    std::string_view agent;
    std::string payload;
    std::string_view verdict;  // the event's kind or the reason for refusing
  };
  const std::size_t limit = kMaxPayloadTextBytes;
  // The rows aim at places where dropping nested content could change the answer. With a repeated
  // key the last one counts: status "busy" followed by "retry" gives activity_retrying, so the
  // lean parse has to keep the later object. Others put a container where a string is expected,
  // which must still be refused as a wrong type and not pass as absent.
  const Row rows[] = {
      {"opencode",
       R"({"type":"session.status","properties":{"sessionID":"s-1","status":{"type":"busy","n":[1]},"x":{"a":1}}})",
       "activity_running"},
      {"opencode",
       R"({"type":"session.status","properties":{"status":{"type":"busy"},"status":{"type":"retry"}}})",
       "activity_retrying"},
      {"opencode", R"({"type":"session.status","properties":{"status":{"type":{"busy":1}}}})",
       "InvalidEvent"},
      {"opencode", R"({"type":"session.status","properties":[{"status":{"type":"busy"}}]})", "InvalidEvent"},
      {"opencode", R"({"type":"session.status","status":{"type":"busy"},"properties":{}})", "InvalidEvent"},
      {"opencode", R"({"type":"session.idle","properties":{"a":1},"properties":{"sessionID":"s-2"}})",
       "activity_idle"},
      {"opencode", R"({"type":"question.asked","properties":{"sessionID":{"id":"s-1"}}})",
       "InvalidIdentifier"},
      {"opencode", R"({"type":"question.asked","properties":{"id":["r-1"],"sessionID":"s-1"}})",
       "InvalidIdentifier"},
      {"claude-code",
       R"({"hook_event_name":"SessionStart","session_id":"s-1","source":"resume","tool_input":{"a":[1]}})",
       "session_started"},
      {"claude-code", R"({"hook_event_name":"PreToolUse","parent_session_id":{},"session_id":"s-1"})",
       "tool_started"},
      {"claude-code", R"({"hook_event_name":"PreToolUse","session_id":["s-1"]})", "InvalidIdentifier"},
      {"kimi-code", R"({"hook_event_name":"TurnStarted","turn_id":{"n":7}})", "InvalidIdentifier"},
      {"codex", R"({"hook_event_name":{"Stop":1}})", "InvalidEvent"},
      {"codex", exponent_payload(limit, 100000), "stop_candidate"},
      {"codex", exponent_payload(limit + 1, 100000), "PayloadTooLarge"},
  };
  for (const Row& row : rows) {
    // Cuts the payload to 120 characters, as the exponent rows run to more than 800000 bytes and
    // would swamp a failure message.
    SCOPED_TRACE(join(row.agent, " ", row.payload.substr(0, 120)));
    const std::string_view version = testing::pinned_version(row.agent);
    ParsedPayload full(row.payload);
    // The lean parse gets a buffer of its own, separate from the one behind the full document. It
    // has to live as long as the lean event, whose identifiers are views into it.
    std::string lean_buffer = row.payload;
    auto lean = json::parse(lean_buffer, payload_parse_options(row.agent));
    // Both parses must succeed before either root is used; the refusals in this table are meant to
    // come from normalisation and not from the parser.
    ASSERT_TRUE(full.ok() && lean.ok());
    const auto from_full = normalize_event(row.agent, version, full.root());
    const auto from_lean = normalize_event(row.agent, version, lean->root());
    // Comparing the full result with a fixed verdict keeps the test from passing when both parses
    // go wrong in the same way.
    const std::string verdict =
        from_full.ok() ? std::string(event::to_string(from_full->kind)) : event::to_string(from_full.error());
    EXPECT_EQ(verdict, row.verdict);
    // Covers what the verdict leaves out, such as identifiers and child session: the second
    // "properties" object must yield "s-2" from both documents.
    EXPECT_EQ(testing::describe(from_lean), testing::describe(from_full));
  }
}

}  // namespace
}  // namespace hook::normalize
