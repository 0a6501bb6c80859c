#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace hook::json {
namespace {

std::string compact(Value value) {
  std::string out;
  write_compact(value, out);
  return out;
}

TEST(Document, SetMemberReplacesOrAddsOnParsedTopLevelObject) {
  std::string text = R"({"hook_event_name":"PreToolUse","a":1,"z":[true]})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  const NodeId root = doc->root().id();
  doc->set_member(root, "hook_event_name", doc->add_string("Stop"));
  EXPECT_EQ(compact(doc->root()), R"({"a":1,"hook_event_name":"Stop","z":[true]})");

  std::string other = R"({"b":{"c":2},"a":1})";
  auto doc2 = parse(other);
  ASSERT_TRUE(doc2.ok());
  doc2->set_member(doc2->root().id(), "hook_event_name", doc2->add_string("Stop"));
  EXPECT_EQ(compact(doc2->root()), R"({"a":1,"b":{"c":2},"hook_event_name":"Stop"})");
}

TEST(Document, BuildsObjectsInKeyOrderWhateverTheInsertionOrder) {
  Document doc;
  const NodeId event = doc.add_object();
  doc.set_member(event, "schema_version", doc.add_unsigned(1));
  doc.set_member(event, "agent", doc.add_string("codex"));
  doc.set_member(event, "adapter_version", doc.add_string("0.1.0"));
  doc.set_member(event, "kind", doc.add_string("tool_started"));
  doc.set_member(event, "native_session_id", doc.add_string("s-1"));
  doc.set_member(event, "child_session", doc.add_bool(true));
  doc.set_root(event);
  EXPECT_EQ(compact(doc.root()),
            R"({"adapter_version":"0.1.0","agent":"codex","child_session":true,"kind":"tool_started",)"
            R"("native_session_id":"s-1","schema_version":1})");
  EXPECT_EQ(doc.root().size(), 6u);
}

TEST(Document, SetMemberOnAnObjectThatIsNotLastMovesIt) {
  Document doc;
  const NodeId outer = doc.add_object();
  const NodeId inner = doc.add_object();
  doc.set_member(inner, "x", doc.add_unsigned(1));
  doc.set_member(outer, "inner", inner);
  doc.set_member(inner, "a", doc.add_null());  // inner's members are no longer last
  doc.set_member(outer, "b", doc.add_signed(-5));
  doc.set_member(inner, "x", doc.add_double(2.5));
  doc.set_root(outer);
  EXPECT_EQ(compact(doc.root()), R"({"b":-5,"inner":{"a":null,"x":2.5}})");
}

TEST(Document, FindTellsNullFromMissing) {
  std::string text = R"({"n":null,"s":"v"})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  const Value root = doc->root();
  ASSERT_TRUE(root.find("n").has_value());
  EXPECT_TRUE(root.find("n")->is_null());
  EXPECT_FALSE(root.find("missing").has_value());
  EXPECT_FALSE(root.find("").has_value());
  EXPECT_EQ(root.find("s")->as_string(), "v");
  EXPECT_FALSE(root.find("s")->find("s").has_value());  // not an object
}

TEST(Document, MovedDocumentKeepsItsValues) {
  std::string text = R"({"k":[1,2,3]})";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  Document doc = std::move(parsed.value());
  EXPECT_EQ(compact(doc.root()), R"({"k":[1,2,3]})");
}

}  // namespace
}  // namespace hook::json
