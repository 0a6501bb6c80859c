#include "json/pointer.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace hook::json {
namespace {

TEST(Pointer, ResolvesMembersElementsAndEscapes) {
  std::string text =
      R"({"properties":{"status":{"type":"busy"}},"a/b":1,"m~n":2,"~1":3,"":4,"list":[10,[20,21]],)"
      R"("0":"zero"})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  struct Row {
    const char* pointer;
    const char* expected;  // compact text, or nullptr for nothing
  };
  const Row rows[] = {
      {"", nullptr},  // the whole document, checked below
      {"/properties/status/type", R"("busy")"},
      {"/a~1b", "1"},
      {"/m~0n", "2"},
      {"/~01", "3"},  // ~0 then 1, not ~1: the key "~1"
      {"/", "4"},     // the empty key
      {"/list/0", "10"},
      {"/list/1/1", "21"},
      {"/0", R"("zero")"},    // a digit token on an object is a key
      {"/list/2", nullptr},   // past the end
      {"/list/-", nullptr},   // the element after the last designates nothing
      {"/list/01", nullptr},  // leading zero
      {"/list/+1", nullptr},
      {"/list/1x", nullptr},
      {"/list/18446744073709551616", nullptr},
      {"/missing", nullptr},
      {"/a~1b/x", nullptr},     // into a number
      {"/m~2n", nullptr},       // unknown escape
      {"/m~", nullptr},         // escape cut short
      {"properties", nullptr},  // no leading slash
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pointer);
    const std::optional<Value> found = resolve_pointer(doc->root(), row.pointer);
    if (std::string_view(row.pointer).empty()) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->id(), doc->root().id());
    } else if (row.expected == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      std::string out;
      write_compact(*found, out);
      EXPECT_EQ(out, row.expected);
    }
  }
}

}  // namespace
}  // namespace hook::json
