/*
 * Checks identifier selection and validation by sending Stop payloads through the complete
 * normalisation and comparing the result. The tables share run(), which adds the fixed parts of
 * payload and event, so a row holds just the members under test and the identifiers or reason they
 * give. The last test calls the reading functions directly, because a payload that is not an
 * object would be refused before it reached them.
 */
#include "normalize/native_ids.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "normalize/normalize_test_support.h"

namespace hook::normalize {
namespace {

using testing::event_json;
using testing::normalized;
using testing::ParsedPayload;

struct Case {
  const char* agent;
  std::string payload;       // members after "hook_event_name":"Stop"
  std::string expected_ids;  // the identifier members of the event, or the reason
};

// The members must bring their own leading comma, as they follow the event name: ,"id":"x1" gives
// {"hook_event_name":"Stop","id":"x1"}.
std::string stop_payload(const std::string& members) {
  return R"({"hook_event_name":"Stop")" + members + "}";
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string result = normalized(c.agent, stop_payload(c.payload));
    // Expected text that is empty or starts with a comma stands for an accepted event, and is
    // wrapped by event_json; other text is a reason compared as it is. An empty string therefore
    // means an event without identifiers, not a refusal.
    std::string expected = c.expected_ids.starts_with(",") || c.expected_ids.empty()
                               ? event_json(c.agent, "stop_candidate", c.expected_ids)
                               : c.expected_ids;
    EXPECT_EQ(result, expected) << c.agent << " " << c.payload;
  }
}

// These two sit on either side of the length limit: 128 characters are accepted and 129 refused.
const std::string k128(128, 'a');
const std::string k129(129, 'a');

// The rows pair a deciding first key with a contrary second one. "s" hides the malformed "a b"
// behind it, while "" or 5 refuses although "abc" follows; null alone lets the search go on. The
// remaining session rows probe the text rule, including a character outside ASCII and an embedded
// zero byte, both written as JSON escapes.
TEST(NativeIds, FirstPresentMemberDecides) {
  run({
      {"codex", R"(,"session_id":null,"sessionID":"abc")", R"(,"native_session_id":"abc")"},
      {"codex", R"(,"sessionID":"abc")", R"(,"native_session_id":"abc")"},
      {"codex", R"(,"session_id":"s","sessionID":"a b")", R"(,"native_session_id":"s")"},
      {"codex", R"(,"session_id":"","sessionID":"abc")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":5,"sessionID":"abc")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":{},"sessionID":"abc")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":false)", "InvalidIdentifier"},
      {"codex", R"(,"session_id":[])", "InvalidIdentifier"},
      {"codex", R"(,"session_id":")" + k128 + R"(")", R"(,"native_session_id":")" + k128 + R"(")"},
      {"codex", R"(,"session_id":")" + k129 + R"(")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"a b")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"a/b")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"caf\u00e9")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"a\u0000b")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"Bearer_x")", "InvalidIdentifier"},
      {"codex", R"(,"session_id":"Session")", R"(,"native_session_id":"Session")"},
      {"kimi-code", R"(,"task_id":"t1","agent_id":"a1")", R"(,"native_task_id":"t1")"},
      {"kimi-code", R"(,"agent_id":"a1")", R"(,"native_task_id":"a1")"},
      {"codex", R"(,"agent_id":"a1")", R"(,"native_task_id":"a1")"},
      {"codex", R"(,"turn_id":null,"prompt_id":"p1")", R"(,"native_turn_id":"p1")"},
      // Keys are exact: other spellings are payload content, never read.
      {"codex", R"(,"Session_id":"x","sessionId":"y","taskId":"z")", ""},
  });
}

// An unlisted key is ignored rather than refused, so "id" gives claude-code no request. The last
// row shows the same for a listed key that did decide: the number in "id" is not looked at.
TEST(NativeIds, RequestKeysDifferPerAgent) {
  run({
      {"claude-code", R"(,"id":"x1")", ""},
      {"codex", R"(,"id":"x1")", ""},
      {"codex", R"(,"requestID":"x1")", ""},
      {"kimi-code", R"(,"id":"x1")", R"(,"native_request_id":"x1")"},
      {"kimi-code", R"(,"request_id":"r1","id":"x1")", R"(,"native_request_id":"r1")"},
      {"kimi-code", R"(,"request_id":null,"id":"x1")", R"(,"native_request_id":"x1")"},
      {"kimi-code", R"(,"requestID":"x1")", ""},
      {"claude-code", R"(,"request_id":"r1","id":5)", R"(,"native_request_id":"r1")"},
  });
}

// The upper edge is the largest unsigned 64-bit value, 18446744073709551615, whose text is kept
// digit for digit; one more is refused. Zero is a real turn id, but -0, 1e3 and 1.5 are refused
// because the JSON type decides and not the numeric value. A bad turn_id of -1 is not rescued by
// prompt_id 7.
TEST(NativeIds, OnlyKimiCodeTakesANumericTurnId) {
  run({
      {"kimi-code", R"(,"turn_id":42)", R"(,"native_turn_id":"42")"},
      {"kimi-code", R"(,"turn_id":0)", R"(,"native_turn_id":"0")"},
      {"kimi-code", R"(,"turn_id":18446744073709551615)", R"(,"native_turn_id":"18446744073709551615")"},
      {"kimi-code", R"(,"turn_id":null,"prompt_id":7)", R"(,"native_turn_id":"7")"},
      {"kimi-code", R"(,"prompt_id":"p-7")", R"(,"native_turn_id":"p-7")"},
      {"kimi-code", R"(,"turn_id":"t1","prompt_id":-1)", R"(,"native_turn_id":"t1")"},
      {"kimi-code", R"(,"turn_id":18446744073709551616)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":-1)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":-0)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":1.5)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":1e3)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":true)", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":[1])", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":"")", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":"sk-12")", "InvalidIdentifier"},
      {"kimi-code", R"(,"turn_id":-1,"prompt_id":7)", "InvalidIdentifier"},
      {"codex", R"(,"turn_id":42)", "InvalidIdentifier"},
      {"claude-code", R"(,"turn_id":42)", "InvalidIdentifier"},
      {"claude-code", R"(,"prompt_id":42)", "InvalidIdentifier"},
  });
}

// The payload lists its members in the reverse of the output order and uses the fallback key for
// session, turn and request, so neither input order nor the choice of key may affect where a value
// lands.
TEST(NativeIds, AllFourInFieldOrder) {
  run({
      {"kimi-code", R"(,"task_id":"k","id":"r","prompt_id":3,"sessionID":"s")",
       R"(,"native_session_id":"s","native_turn_id":"3","native_request_id":"r","native_task_id":"k")"},
  });
}

TEST(NativeIds, ScopeThatIsNotAnObjectHasNoIdentifiers) {
  // The key's name appears here as an array element, which must not be mistaken for a member.
  ParsedPayload scope(R"(["session_id","s1"])");
  ASSERT_TRUE(scope.ok());
  constexpr std::array<std::string_view, 1> keys = {"session_id"};
  auto id = first_native_id(scope.root(), keys);
  // Both checks are needed: the read succeeds, and what it returns is an absent identifier.
  ASSERT_TRUE(id.ok());
  EXPECT_FALSE(id->has_value());
  auto turn = first_turn_id_or_number(scope.root());
  ASSERT_TRUE(turn.ok());
  EXPECT_FALSE(turn->has_value());
}

}  // namespace
}  // namespace hook::normalize
