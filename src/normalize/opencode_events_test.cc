/*
 * Runs opencode payloads through the whole normalisation and compares the outcome as one string,
 * either the event's text form or the name of the reject reason. Each test is a table of payloads
 * with their expected strings, looped over with the payload printed on a mismatch. The tables
 * cover how a status selects the kind, where identifiers are taken from, and which type values are
 * refused. Because the full path runs, a payload whose kind maps well can still be refused for its
 * identifiers.
 */
#include "normalize/opencode_events.h"

#include <gtest/gtest.h>

#include "normalize/normalize_test_support.h"

namespace hook::normalize {
namespace {

using testing::event_json;
using testing::normalized;

struct Case {
  const char* payload;
  // Owned text, since event_json builds its result at run time; the reject names convert from
  // literals.
  std::string expected;
};

// Matching is exact: "Busy" and "busy " are refused, while an extra member such as attempt changes
// nothing. A status beside properties instead of inside it does not count, so that row is refused
// even though it says busy.
TEST(OpenCodeEvents, StatusDecidesSessionStatusKind) {
  const Case cases[] = {
      {R"({"type":"session.status","properties":{"status":{"type":"busy"}}})",
       event_json("opencode", "activity_running")},
      {R"({"type":"session.status","properties":{"status":{"type":"idle","attempt":1}}})",
       event_json("opencode", "activity_idle")},
      {R"({"type":"session.status","properties":{"sessionID":"s1","status":{"type":"retry"}}})",
       event_json("opencode", "activity_retrying", R"(,"native_session_id":"s1")")},
      {R"({"type":"session.status","properties":{"status":{"type":"Busy"}}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{"status":{"type":"busy "}}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{"status":"busy"}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{"status":{"type":1}}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{"status":{"type":null}}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{"status":["busy"]}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":{}})", "InvalidEvent"},
      {R"({"type":"session.status","properties":null})", "InvalidEvent"},
      {R"({"type":"session.status","status":{"type":"busy"},"properties":{}})", "InvalidEvent"},
      {R"({"type":"session.status"})", "InvalidEvent"},
  };
  for (const Case& c : cases) {
    // A payload mistyped in the table would give "payload is not JSON", which equals no expected
    // string, so it cannot pass as a refusal.
    EXPECT_EQ(normalized("opencode", c.payload), c.expected) << c.payload;
  }
}

// Identifiers count only as direct members of properties: a sessionID at the root or inside an
// array is ignored, and the event is accepted without it. With both requestID and id present,
// requestID wins; when it is null, id is used instead. A turn_id of 42 maps to a kind first and is
// then refused as InvalidIdentifier, not InvalidEvent.
TEST(OpenCodeEvents, PropertiesIsTheIdentifierScope) {
  const Case cases[] = {
      {R"({"type":"session.idle","properties":null})", event_json("opencode", "activity_idle")},
      {R"({"type":"session.idle","properties":"s1"})", event_json("opencode", "activity_idle")},
      {R"({"type":"session.idle","properties":[{"sessionID":"s1"}]})",
       event_json("opencode", "activity_idle")},
      {R"({"type":"session.idle"})", "InvalidEvent"},
      {R"({"type":"session.idle","sessionID":"s1","properties":{}})",
       event_json("opencode", "activity_idle")},
      {R"({"type":"permission.replied","properties":{"sessionID":"s1","requestID":"r1"}})",
       event_json("opencode", "permission_resolved",
                  R"(,"native_session_id":"s1","native_request_id":"r1")")},
      {R"({"type":"permission.asked","properties":{"id":"x1"}})",
       event_json("opencode", "permission_requested", R"(,"native_request_id":"x1")")},
      {R"({"type":"permission.asked","properties":{"requestID":null,"id":"x1"}})",
       event_json("opencode", "permission_requested", R"(,"native_request_id":"x1")")},
      {R"({"type":"permission.asked","properties":{"requestID":"r1","id":"x1"}})",
       event_json("opencode", "permission_requested", R"(,"native_request_id":"r1")")},
      {R"({"type":"permission.asked","properties":{"request_id":"r1"}})",
       event_json("opencode", "permission_requested")},
      {R"({"type":"question.asked","properties":{"turn_id":42}})", "InvalidIdentifier"},
      {R"({"type":"question.rejected","properties":{"session_id":"s","turn_id":"t","agent_id":"a"}})",
       event_json("opencode", "input_resolved",
                  R"(,"native_session_id":"s","native_turn_id":"t","native_task_id":"a")")},
      {R"({"type":"session.error","properties":{"sessionID":"eyJhbGci"}})", "InvalidIdentifier"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized("opencode", c.payload), c.expected) << c.payload;
  }
}

// Each row has a properties object, so the refusal can only come from the type: absent, not a
// string, or differing from a served name by case, a trailing space or the whole word.
TEST(OpenCodeEvents, TypeMustBeAKnownString) {
  const Case cases[] = {
      {R"({"properties":{}})", "InvalidEvent"},
      {R"({"type":null,"properties":{}})", "InvalidEvent"},
      {R"({"type":1,"properties":{}})", "InvalidEvent"},
      {R"({"type":"Session.Idle","properties":{}})", "InvalidEvent"},
      {R"({"type":"session.idle ","properties":{}})", "InvalidEvent"},
      {R"({"type":"session.deleted","properties":{}})", "InvalidEvent"},
      // opencode ignores the hook-style member.
      {R"({"type":"Stop","hook_event_name":"Stop","properties":{}})", "InvalidEvent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized("opencode", c.payload), c.expected) << c.payload;
  }
}

}  // namespace
}  // namespace hook::normalize
