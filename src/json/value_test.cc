/*
 * Checks the document tree by parsing text or building nodes by hand, changing members, and
 * comparing the compact text of the result. Nodes are addressed by NodeId, so a container can be
 * filled or changed after another one has taken it as a member. A document built by hand needs
 * set_root before root() is read, while a parsed one has its root already. Since the compact text
 * shows key order as well as content, one string comparison covers both.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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
  // The key is there already, so its value is replaced and the object keeps three members. The key
  // comes first in the source but sorts between "a" and "z" in the output.
  doc->set_member(root, "hook_event_name", doc->add_string("Stop"));
  EXPECT_EQ(compact(doc->root()), R"({"a":1,"hook_event_name":"Stop","z":[true]})");

  std::string other = R"({"b":{"c":2},"a":1})";
  auto doc2 = parse(other);
  ASSERT_TRUE(doc2.ok());
  // Here the key is absent and gets added, after "b" and its nested object.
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
  // Replaces the number 1 with a double after outer has gained members of its own. outer took
  // inner's id before this, so the expected text also shows that later changes to inner are seen
  // through outer.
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
  // An empty key is an ordinary lookup that finds nothing here.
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

// Integers up to 60 bits live in the value's own word, wider ones in the
// next; both sides of each edge must read back and write the same.
TEST(Document, IntegersOnBothSidesOfTheInlineWidthReadBack) {
  // 2^60 - 1 is the largest unsigned value that fits in 60 bits, and 2^60 is the first that needs
  // the wide form.
  const std::uint64_t unsigned_cases[] = {0, 1, (std::uint64_t{1} << 60) - 1, std::uint64_t{1} << 60,
                                          std::numeric_limits<std::uint64_t>::max()};
  // With a sign, 60 bits reach from -2^59 to 2^59 - 1, so -2^59 - 1 and 2^59 are the first wide
  // values on either side.
  const std::int64_t signed_cases[] = {-1,
                                       -(std::int64_t{1} << 59),
                                       -(std::int64_t{1} << 59) - 1,
                                       (std::int64_t{1} << 59) - 1,
                                       std::int64_t{1} << 59,
                                       std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()};
  Document doc;
  // This is an object despite its name. It is created before the numbers and gets its member after
  // them, so the wide values lie between the two steps.
  const NodeId array = doc.add_object();
  std::vector<NodeId> ids;
  for (const std::uint64_t value : unsigned_cases) ids.push_back(doc.add_unsigned(value));
  for (const std::int64_t value : signed_cases) ids.push_back(doc.add_signed(value));
  doc.set_member(array, "after", doc.add_string("x"));  // values after wide ones stay intact
  // Runs on through both loops: ids holds the five unsigned nodes first, then the seven signed
  // ones, in the order they were added.
  std::size_t i = 0;
  for (const std::uint64_t value : unsigned_cases) {
    const Value v = doc.get(ids[i++]);
    EXPECT_EQ(v.type(), Type::Unsigned) << value;
    EXPECT_EQ(v.as_unsigned(), value);
  }
  for (const std::int64_t value : signed_cases) {
    const Value v = doc.get(ids[i++]);
    // Positive values added as signed keep the signed type, 2^59 - 1 for example.
    EXPECT_EQ(v.type(), Type::Signed) << value;
    EXPECT_EQ(v.as_signed(), value);
  }
  EXPECT_EQ(doc.get(array).find("after")->as_string(), "x");

  std::string text =
      "[0,1152921504606846975,1152921504606846976,18446744073709551615,"
      "-576460752303423488,-576460752303423489,-9223372036854775808,-0.0,2.5e-300]";
  // Copied before parsing, so the comparison does not depend on what parse does to its buffer.
  const std::string expected = text;
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(compact(parsed->root()), expected);
  EXPECT_EQ(parsed->root().element(2).as_unsigned(), std::uint64_t{1} << 60);
  EXPECT_EQ(parsed->root().element(5).as_signed(), -(std::int64_t{1} << 59) - 1);
  // -0.0 == 0.0 holds, so only the sign bit can tell that the minus survived.
  EXPECT_TRUE(std::signbit(parsed->root().element(7).as_double()));
}

// Strings of the parse buffer are kept as offsets into it; any other text
// (a caller's, an owned copy) by its address. Both kinds sort and compare
// alike as keys.
TEST(Document, StringsInsideAndOutsideTheParseBufferMix) {
  std::string text = R"({"b":"inside","d":{"e":"\u00e9"}})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  // The key and the value below are kept by address, so both strings must outlive the last use of
  // doc.
  const std::string caller_key = "c";
  const std::string caller_value(300, 'v');
  doc->set_member(doc->root().id(), caller_key, doc->add_string(caller_value));
  doc->set_member(doc->root().id(), "a", doc->add_owned_string("owned"));
  doc->set_member(doc->root().id(), "b", doc->add_string(""));
  // Raw strings do not process \x escapes, so the two bytes of the decoded character stand in an
  // ordinary literal between the raw pieces.
  EXPECT_EQ(compact(doc->root()), R"({"a":"owned","b":"","c":")" + caller_value +
                                      R"(","d":{"e":")"
                                      "\xC3\xA9"
                                      R"("}})");
  EXPECT_EQ(doc->root().find("d")->find("e")->as_string(), "\xC3\xA9");
}

}  // namespace
}  // namespace hook::json
