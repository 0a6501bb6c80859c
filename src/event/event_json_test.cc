#include "event/event_json.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace hook::event {
namespace {

std::string object_text(CanonicalEvent event) {
  json::Document doc;
  json::NodeId object = to_json_object(std::move(event), doc);
  std::string text;
  json::write_compact(doc.get(object), text);
  return text;
}

CanonicalEvent codex_tool_started() {
  CanonicalEvent event;
  event.agent = AgentKind::Codex;
  event.adapter_version = "0.166.0";
  event.kind = EventKind::ToolStarted;
  return event;
}

TEST(EventJson, MinimalEventHasFourMembers) {
  CanonicalEvent event = codex_tool_started();
  EXPECT_EQ(event_text(event),
            R"({"schema_version":1,"agent":"codex","adapter_version":"0.166.0","kind":"tool_started"})");
  EXPECT_EQ(object_text(event),
            R"({"adapter_version":"0.166.0","agent":"codex","kind":"tool_started","schema_version":1})");
}

TEST(EventJson, TextInDeclarationOrderObjectInKeyOrder) {
  CanonicalEvent event = codex_tool_started();
  event.native_session_id = NativeId("s1");
  std::string text = event_text(event);
  std::string object = object_text(event);
  EXPECT_EQ(
      text,
      R"({"schema_version":1,"agent":"codex","adapter_version":"0.166.0","kind":"tool_started","native_session_id":"s1"})");
  EXPECT_EQ(
      object,
      R"({"adapter_version":"0.166.0","agent":"codex","kind":"tool_started","native_session_id":"s1","schema_version":1})");
  EXPECT_EQ(text.size(), object.size());
}

TEST(EventJson, EveryFieldPresent) {
  CanonicalEvent event;
  event.agent = AgentKind::ClaudeCode;
  event.adapter_version = "2.1.318";
  event.kind = EventKind::SessionStarted;
  event.session_start_reason = SessionStartReason::Clear;
  event.child_session = true;
  event.native_session_id = NativeId("s");
  event.native_turn_id = NativeId::from_unsigned(42);
  event.native_request_id = NativeId("r");
  event.native_task_id = NativeId("t");
  event.native_sequence = 18446744073709551615u;
  std::string text = event_text(event);
  std::string object = object_text(event);
  EXPECT_EQ(text, R"({"schema_version":1,"agent":"claude-code","adapter_version":"2.1.318",)"
                  R"("kind":"session_started","session_start_reason":"clear","child_session":true,)"
                  R"("native_session_id":"s","native_turn_id":"42","native_request_id":"r",)"
                  R"("native_task_id":"t","native_sequence":18446744073709551615})");
  EXPECT_EQ(object, R"({"adapter_version":"2.1.318","agent":"claude-code","child_session":true,)"
                    R"("kind":"session_started","native_request_id":"r",)"
                    R"("native_sequence":18446744073709551615,"native_session_id":"s",)"
                    R"("native_task_id":"t","native_turn_id":"42","schema_version":1,)"
                    R"("session_start_reason":"clear"})");
  EXPECT_EQ(text.size(), object.size());
}

TEST(EventJson, ObjectValueOutlivesTheEventsInlineDigits) {
  json::Document doc;
  json::NodeId object;
  {
    CanonicalEvent event = codex_tool_started();
    event.native_turn_id = NativeId::from_unsigned(42);
    object = to_json_object(std::move(event), doc);
    event.native_turn_id = NativeId::from_unsigned(99999);  // the old digits are overwritten
  }
  std::string text;
  json::write_compact(doc.get(object), text);
  EXPECT_EQ(text, R"({"adapter_version":"0.166.0","agent":"codex","kind":"tool_started",)"
                  R"("native_turn_id":"42","schema_version":1})");
}

TEST(EventJson, FalseChildSessionAndAbsentIdsAreLeftOut) {
  CanonicalEvent event = codex_tool_started();
  event.agent = AgentKind::ClaudeCode;
  event.adapter_version = "2.1.318";
  event.child_session = false;
  event.native_task_id = NativeId("");  // present though empty
  EXPECT_EQ(
      object_text(event),
      R"({"adapter_version":"2.1.318","agent":"claude-code","kind":"tool_started","native_task_id":"","schema_version":1})");
  EXPECT_EQ(event_text(event).find("child_session"), std::string::npos);
  EXPECT_EQ(event_text(event).find("null"), std::string::npos);
}

TEST(EventJson, OpenCodeIsWrittenWithItsEventString) {
  CanonicalEvent event;
  event.agent = AgentKind::OpenCode;
  event.adapter_version = "1.19.5";
  event.kind = EventKind::ActivityRetrying;
  EXPECT_EQ(
      event_text(event),
      R"({"schema_version":1,"agent":"open-code","adapter_version":"1.19.5","kind":"activity_retrying"})");
}

// Validation refuses such bytes, but both forms must still be well-formed
// JSON of equal length whatever the record holds.
TEST(EventJson, BytesNeedingEscapesAreEscapedInBothForms) {
  CanonicalEvent event = codex_tool_started();
  event.native_request_id = NativeId(std::string_view("a\"b\\c\x01\n", 7));
  std::string text = event_text(event);
  std::string object = object_text(event);
  EXPECT_NE(text.find(R"("native_request_id":"a\"b\\c\u0001\n")"), std::string::npos) << text;
  EXPECT_NE(object.find(R"("native_request_id":"a\"b\\c\u0001\n")"), std::string::npos) << object;
  EXPECT_EQ(text.size(), object.size());
}

}  // namespace
}  // namespace hook::event
