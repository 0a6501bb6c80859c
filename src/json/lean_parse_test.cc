// The lean payload document: a lean parse checks and measures exactly as a
// full one, and keeps only the root and the containers at the kept paths.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/nested_text_test_support.h"
#include "json/pointer.h"
#include "json/reader.h"
#include "json/reader_scans.h"
#include "json/writer.h"
#include "support/join.h"

namespace hook::json {
namespace {

using hook::testing::join;

// Writes the value out in full, so that the size of real output can be held against the figure
// compact_length gives.
std::string compact(Value value) {
  std::string out;
  write_compact(value, out);
  return out;
}

// A lean parse against a full one of the same text: the same outcome (and
// where it stopped) and, when accepted, the same compact length, with and
// without kept paths and with duplicates refused or not.
const std::string_view kOpenCodePaths[] = {"/properties", "/properties/status"};
// An empty optional means acceptance, so a row's expectation compares directly with
// Outcome::error.
constexpr std::optional<ParseError> kAccepted = std::nullopt;

// A failed parse leaves length at 0 and a successful one leaves detail empty, so two outcomes can
// be compared field by field whichever way they went.
struct Outcome {
  std::optional<ParseError> error;
  std::string detail;
  std::size_t length = 0;
};

// Takes the text by value because parsing changes the buffer, and the caller uses the same row
// several times. What it returns is an error, a string and a number, so nothing in it refers to
// the local document once that is gone.
template <class Scan>
Outcome outcome_of(std::string text, ParseOptions options) {
  auto doc = parse_with<Scan>(text, options);
  if (!doc.ok()) return {doc.error(), doc.detail().text(), 0};
  return {std::nullopt, {}, compact_length(doc->root())};
}

// Both string scans give the same figures, through a full parse (decoding
// strings) and a lean one (measuring them).
template <class Scan>
class LeanParseScan : public ::testing::Test {};
// gtest asks GetName for the label of each typed suite; without it a failure would show an index
// rather than the scan's kName.
struct ScanName {
  template <class Scan>
  static std::string GetName(int) {
    return Scan::kName;
  }
};
TYPED_TEST_SUITE(LeanParseScan, EveryScan<::testing::Types>, ScanName);

// Every row is parsed under both duplicate settings, in full and then lean with and without kept
// paths. The rows state only which error is expected; the lengths are never written down, because
// the full document supplies them.
TYPED_TEST(LeanParseScan, AgreesWithTheFullParseOnOutcomeAndLength) {
  // The two expectations differ only where an object holding a duplicate closes before any other
  // error. In the row with 1e999, the inner object closes before the number is read, so strict
  // reports the duplicate and plain the number. Where a bad byte stands inside the object with the
  // duplicate, that byte is met before the object closes, and both report InvalidUtf8.
  struct Row {
    std::string probe;
    std::string text;
    std::optional<ParseError> plain;   // the full parse's outcome
    std::optional<ParseError> strict;  // the same with duplicates refused
  };
  constexpr auto kDuplicate = ParseError::DuplicateMember;
  // A replaced member must leave the length together with its comma: k with 1, 22 and 333 measures
  // as {"x":{"k":333}}, 15 bytes, and in the opposite order as {"x":{"k":1}}, 13. The integer rows
  // sit on both sides of 2^64 - 1, 2^63 - 1, -2^63, 2^60 - 1 and -2^59. A number too small, such
  // as 1e-400, is accepted, while 1e309 is out of range. Depth counts the containers around a kept
  // path: 125 levels inside two objects fit as 127 do alone, and 126 do not.
  const Row rows[] = {
      {"plain duplicate", R"({"x":{"a":1,"b":2,"a":3}})", kAccepted, kDuplicate},
      {"duplicate through an escape", R"({"x":{"a":1,"\u0061":2}})", kAccepted, kDuplicate},
      {"duplicate key escaped differently", R"({"x":[{"\/":1,"/":22,"\u002F":333}]})", kAccepted, kDuplicate},
      {"three of a kind", R"({"x":{"k":1,"k":22,"k":333}})", kAccepted, kDuplicate},
      {"three of a kind, longest first", R"({"x":{"k":333,"k":22,"k":1}})", kAccepted, kDuplicate},
      {"later value shorter", R"({"x":{"a":"a long string value","b":0,"a":1}})", kAccepted, kDuplicate},
      {"later value longer", R"({"x":{"a":1,"b":0,"a":"a long string value"}})", kAccepted, kDuplicate},
      {"duplicate containers", R"({"x":{"a":[1,[2,3],{"c":4}],"a":{}}})", kAccepted, kDuplicate},
      {"duplicate empty names", R"({"x":{"":1,"":[22]}})", kAccepted, kDuplicate},
      {"duplicates interleaved unsorted", R"({"x":{"d":1,"b":2,"d":33,"a":4,"b":555,"c":6}})", kAccepted,
       kDuplicate},
      {"nested duplicates", R"({"x":{"y":{"a":1,"a":[true]},"y":{"b":{"c":1,"c":22}}}})", kAccepted,
       kDuplicate},
      {"duplicates in a root array", R"([{"a":1,"a":2},{"b":[1],"b":[]}])", kAccepted, kDuplicate},
      {"duplicate at a kept path", R"({"properties":{"status":{"type":"busy"}},"properties":{"s":1}})",
       kAccepted, kDuplicate},
      {"duplicate inside a kept object", R"({"properties":{"status":{"type":"idle","type":"retry"}}})",
       kAccepted, kDuplicate},
      {"duplicate of a summary in a kept object", R"({"properties":{"a":{"x":1},"a":2,"b":[3],"b":{}}})",
       kAccepted, kDuplicate},
      {"refused duplicate deep inside", R"({"a":[[{"b":{"c":1,"c":1}}]],"z":0})", kAccepted, kDuplicate},
      {"refused duplicate before a later error", R"({"x":{"a":1,"a":2},"y":1e999})",
       ParseError::NumberOutOfRange, kDuplicate},
      {"error before a duplicate closes", "{\"x\":{\"a\":1,\"a\":2,\"b\":\"\xff\"}}", ParseError::InvalidUtf8,
       ParseError::InvalidUtf8},
      {"names equal only up to a NUL", R"({"x":{"a\u0000":1,"a":2}})", kAccepted, kAccepted},
      {"names in byte order, multibyte after ASCII",
       "{\"x\":{\"b\":1,\"\xc3\xa9\":4,\"ab\":3,\"a\":2,\"\":0,\"\x7f\":6}}", kAccepted, kAccepted},
      {"empty containers", R"({"x":{},"y":[],"z":[{},[],{"e":{}},[[]]]})", kAccepted, kAccepted},
      {"empty root object", "{}", kAccepted, kAccepted},
      {"empty root array", " [ ] ", kAccepted, kAccepted},
      {"doubles written longer than their token",
       R"({"x":[1E2,1e15,1e16,-0,-0.0,1e-7,1e-5,5e-324,4.9e-324,0e5,1.5,100.0]})", kAccepted, kAccepted},
      {"doubles at the ends of the range",
       R"({"x":[[1.7976931348623157e308,-1e308,1e-400,-1e-400,123.456e-789,0.000000000000000000001e325]]})",
       kAccepted, kAccepted},
      {"integers at the 64-bit edges",
       R"({"x":[18446744073709551615,18446744073709551616,9223372036854775807,-9223372036854775808,-9223372036854775809]})",
       kAccepted, kAccepted},
      {"integers at the one-word edges",
       R"({"x":[1152921504606846975,1152921504606846976,-576460752303423488,-576460752303423489,0,-1]})",
       kAccepted, kAccepted},
      {"strings the writer writes differently",
       R"({"x":["\/","\u00e9","\u001f","\t","\u0041","\ud83d\ude00","\"\\","\b\f\n\r","\u007f","\u0000"]})",
       kAccepted, kAccepted},
      {"names the writer writes differently", R"({"x":{"\/\t":1,"\u00e9":2,"\u001f":3}})", kAccepted,
       kAccepted},
      {"raw multibyte text", "{\"x\":[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]}", kAccepted, kAccepted},
      {"whitespace inside", "{ \"x\" : [ 1 ,\n\t{ \"a\" : 2 } , [ ] ] }\r\n", kAccepted, kAccepted},
      {"literals", R"({"x":[true,false,null,{"t":true}]})", kAccepted, kAccepted},
      {"an opencode payload",
       R"({"type":"session.status","properties":{"sessionID":"s1","status":{"type":"busy","n":{"a":1,"a":22}},"list":[1,{"a":1,"a":2}]}})",
       kAccepted, kDuplicate},
      {"a kept path through an array", R"({"properties":[{"status":{"a":1,"a":2}}]})", kAccepted, kDuplicate},
      {"deep arrays at the budget", nested(127, false), kAccepted, kAccepted},
      {"deep objects at the budget", nested(127, true), kAccepted, kAccepted},
      {"deep arrays past the budget", nested(128, false), ParseError::TooDeep, ParseError::TooDeep},
      {"deep objects past the budget", nested(128, true), ParseError::TooDeep, ParseError::TooDeep},
      {"deep below a kept path", join(R"({"properties":{"status":)", nested(125, true), "}}"), kAccepted,
       kAccepted},
      {"too deep below a kept path", join(R"({"properties":{"status":)", nested(126, true), "}}"),
       ParseError::TooDeep, ParseError::TooDeep},
      {"bad UTF-8 deep inside", "{\"x\":[{\"y\":\"ok\xff\"}]}", ParseError::InvalidUtf8,
       ParseError::InvalidUtf8},
      {"bad UTF-8 in a summarised name", "{\"x\":{\"\xc3(\":1}}", ParseError::InvalidUtf8,
       ParseError::InvalidUtf8},
      {"lone surrogate deep inside", R"({"x":[["\ud800"]]})", ParseError::LoneSurrogate,
       ParseError::LoneSurrogate},
      {"lone surrogate in a summarised name", R"({"x":{"\udc00":1}})", ParseError::LoneSurrogate,
       ParseError::LoneSurrogate},
      {"number out of range deep inside", R"({"x":[[1e309]]})", ParseError::NumberOutOfRange,
       ParseError::NumberOutOfRange},
      {"number out of range below a kept path", R"({"properties":{"status":{"n":[-1e309]}}})",
       ParseError::NumberOutOfRange, ParseError::NumberOutOfRange},
      {"trailing bytes after a summarised member", R"({"x":[1,{"a":2}]} x)", ParseError::TrailingBytes,
       ParseError::TrailingBytes},
      {"control character deep inside", "{\"x\":[\"a\tb\"]}", ParseError::ControlCharacter,
       ParseError::ControlCharacter},
      {"invalid escape deep inside", R"({"x":{"y":"\x41"}})", ParseError::InvalidEscape,
       ParseError::InvalidEscape},
      {"syntax error deep inside", R"({"x":[1,]})", ParseError::Syntax, ParseError::Syntax},
      {"text ends inside", R"({"x":{"y":[1)", ParseError::Syntax, ParseError::Syntax},
      {"a root scalar", R"("\u00e9\/")", kAccepted, kAccepted},
      {"escapes across a block edge inside a summary",
       R"({"x":["0123456789abcd\"\\\n\/\u00e9\t0123456789abcdef\"x"]})", kAccepted, kAccepted},
      {"script text across a block edge inside a summary",
       "{\"x\":[\"0123456789abcd\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xf0\x9f\x98\x80 ok\"]}", kAccepted,
       kAccepted},
      {"a sequence cut short after a run inside a summary",
       "{\"x\":[\"0123456789abcdef\xe6\x97\xa5\xe6\x9c\"]}", ParseError::InvalidUtf8,
       ParseError::InvalidUtf8},
      {"a root double", "1E2", kAccepted, kAccepted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    for (const bool refuse : {false, true}) {
      SCOPED_TRACE(refuse ? "duplicates refused" : "last member wins");
      // The full parse is checked against the row first and then serves as the reference for the
      // lean ones, which need no expectations of their own.
      const Outcome full = outcome_of<TypeParam>(row.text, ParseOptions{.refuse_duplicate_members = refuse});
      EXPECT_EQ(full.error, refuse ? row.strict : row.plain);
      if (!full.error) {
        // outcome_of keeps no document, so accepted text is parsed again from a new copy. This
        // ties the measured length to bytes really written; otherwise full and lean could agree on
        // the same wrong figure.
        std::string text = row.text;
        auto doc = parse_with<TypeParam>(text, ParseOptions{.refuse_duplicate_members = refuse});
        EXPECT_EQ(full.length, compact(doc->root()).size());
      }
      // The empty list summarises each container below the root, and the other list also takes the
      // route that keeps entries. Neither may change the outcome, even for rows that have no
      // member called properties.
      for (const std::span<const std::string_view> kept :
           {std::span<const std::string_view>(), std::span<const std::string_view>(kOpenCodePaths)}) {
        SCOPED_TRACE(kept.empty() ? "no kept paths" : "opencode paths kept");
        const Outcome lean = outcome_of<TypeParam>(
            row.text, ParseOptions{.refuse_duplicate_members = refuse, .lean = true, .kept_paths = kept});
        EXPECT_EQ(lean.error, full.error);
        // The error code alone would miss a lean parse that fails with the same code but at
        // another place.
        EXPECT_EQ(lean.detail, full.detail);
        EXPECT_EQ(lean.length, full.length);
      }
    }
  }
}

TEST(LeanParse, KeepsTopLevelScalarsAndSummarisesContainers) {
  std::string text = R"({"s":"a\tb","u":18446744073709551615,"i":-5,"d":1E2,"t":true,"f":false,"n":null,)"
                     R"("o":{"b":1,"a":{"c":2}},"a":[1,[2],"x"],"e":{},"z":[]})";
  std::string again = text;  // parsing decodes in place
  auto doc = parse(text, ParseOptions{.lean = true});
  ASSERT_TRUE(doc.ok());
  const Value root = doc->root();
  EXPECT_FALSE(root.is_summary());
  // Seven scalars and four containers: a summary still counts as a member of its parent.
  ASSERT_EQ(root.size(), 11u);
  EXPECT_EQ(root.find("s")->as_string(), "a\tb");
  EXPECT_EQ(root.find("u")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(root.find("i")->as_signed(), -5);
  EXPECT_EQ(root.find("d")->as_double(), 100.0);
  EXPECT_EQ(root.find("t")->type(), Type::True);
  EXPECT_EQ(root.find("f")->type(), Type::False);
  EXPECT_TRUE(root.find("n")->is_null());
  struct Summary {
    std::string_view name;
    Type type;
    std::size_t length;
  };
  // Lengths are those of the compact text. Sorting the names moves bytes without adding any, so
  // the object under o measures 19 bytes in either order; the array under a measures 11, and an
  // empty container 2 for its brackets.
  const Summary summaries[] = {{"o", Type::Object, std::string_view(R"({"a":{"c":2},"b":1})").size()},
                               {"a", Type::Array, std::string_view(R"([1,[2],"x"])").size()},
                               {"e", Type::Object, 2},
                               {"z", Type::Array, 2}};
  for (const Summary& expected : summaries) {
    SCOPED_TRACE(expected.name);
    const auto value = root.find(expected.name);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->is_summary());
    EXPECT_EQ(value->type(), expected.type);
    // A summary reports no entries even where the text had some, as o had a and b. Size 0
    // therefore does not mean an empty container; callers have to ask is_summary, and
    // summary_length tells the rest.
    EXPECT_EQ(value->size(), 0u);
    EXPECT_EQ(value->summary_length(), expected.length);
    EXPECT_FALSE(value->find("a").has_value());
    EXPECT_FALSE(value->find("b").has_value());
  }
  // Without `lean`, kept paths change nothing: every container keeps its entries.
  auto full = parse(again, ParseOptions{.kept_paths = kOpenCodePaths});
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->root().find("o")->is_summary());
  // The value two levels down is still reachable, which a summary under o would prevent.
  EXPECT_EQ(full->root().find("o")->find("a")->find("c")->as_unsigned(), 2u);
}

TEST(LeanParse, KeepsTheEntriesOfTheContainersAtKeptPaths) {
  const ParseOptions lean{.lean = true, .kept_paths = kOpenCodePaths};
  std::string text =
      R"({"type":"session.status","properties":{"sessionID":"s1","status":{"type":"busy","detail":{"x":1}},)"
      R"("list":[1,2]},"other":{"status":{"type":"idle"}},"status":{"type":"retry"}})";
  auto doc = parse(text, lean);
  ASSERT_TRUE(doc.ok());
  const Value root = doc->root();
  EXPECT_EQ(root.find("type")->as_string(), "session.status");
  const Value properties = *root.find("properties");
  EXPECT_FALSE(properties.is_summary());
  // sessionID, status and list are all counted, although list is present only as a summary.
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties.find("sessionID")->as_string(), "s1");
  EXPECT_TRUE(properties.find("list")->is_summary());
  const Value status = *properties.find("status");
  EXPECT_FALSE(status.is_summary());
  EXPECT_EQ(status.find("type")->as_string(), "busy");
  // Below a kept container, one not named is a summary.
  EXPECT_TRUE(status.find("detail")->is_summary());
  EXPECT_EQ(status.find("detail")->summary_length(), std::string_view(R"({"x":1})").size());
  // A pointer can pass through kept containers down to a scalar, which is the reason both levels
  // have to be kept.
  EXPECT_EQ(resolve_pointer(root, "/properties/status/type")->as_string(), "busy");
  // The same names elsewhere are not the kept paths.
  EXPECT_TRUE(root.find("other")->is_summary());
  // The lookup ends at other, a summary with nothing to find in it, although the text does hold a
  // status there.
  EXPECT_FALSE(resolve_pointer(root, "/other/status/type").has_value());
  EXPECT_TRUE(root.find("status")->is_summary());

  // Names match once decoded.
  std::string escaped = R"({"prop\u0065rties":{"st\u0061tus":{"type":"idle"}}})";
  auto decoded = parse(escaped, lean);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(resolve_pointer(decoded->root(), "/properties/status/type")->as_string(), "idle");

  // A kept path through an array does nothing: the array at the path keeps
  // its elements, and what lies inside them is summarised.
  std::string through_array = R"({"properties":[{"status":{"type":"busy"}},7]})";
  auto array = parse(through_array, lean);
  ASSERT_TRUE(array.ok());
  const Value elements = *array->root().find("properties");
  EXPECT_FALSE(elements.is_summary());
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_TRUE(elements.element(0).is_summary());
  // The type outlives the entries, so an object and an array can still be told apart.
  EXPECT_EQ(elements.element(0).type(), Type::Object);
  EXPECT_EQ(elements.element(1).as_unsigned(), 7u);

  // A path below one that is not kept never applies.
  const std::string_view inner_only[] = {"/properties/status"};
  std::string inner = R"({"properties":{"status":{"type":"busy"}}})";
  auto unreached = parse(inner, ParseOptions{.lean = true, .kept_paths = inner_only});
  ASSERT_TRUE(unreached.ok());
  // With properties not listed, it becomes a summary and leaves no place for status. A list of
  // kept paths therefore has to name each container on the way down from the root, as
  // kOpenCodePaths does.
  EXPECT_TRUE(unreached->root().find("properties")->is_summary());
}

TEST(LeanParse, ARootArrayKeepsItsElementsOnly) {
  std::string text = R"([1,"s",{"properties":{"a":1}},[2,[3]],null])";
  // Element 2 has a member called properties, but it lies inside an array element and not at
  // /properties, so the kept paths do not save it.
  auto doc = parse(text, ParseOptions{.lean = true, .kept_paths = kOpenCodePaths});
  ASSERT_TRUE(doc.ok());
  const Value root = doc->root();
  EXPECT_FALSE(root.is_summary());
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(root.element(0).as_unsigned(), 1u);
  EXPECT_EQ(root.element(1).as_string(), "s");
  EXPECT_TRUE(root.element(2).is_summary());
  EXPECT_EQ(root.element(2).type(), Type::Object);
  EXPECT_TRUE(root.element(3).is_summary());
  EXPECT_EQ(root.element(3).type(), Type::Array);
  // The nested array is counted in full: [2,[3]] is 7 bytes.
  EXPECT_EQ(root.element(3).summary_length(), 7u);
  EXPECT_TRUE(root.element(4).is_null());
  // The lengths held by the summaries have to add up with the scalars, brackets and commas to the
  // whole text. The source is already compact, so the total is its own size, 43 bytes: 22 for the
  // object, 7 for the inner array and 14 for the rest.
  EXPECT_EQ(compact_length(root), std::string_view(R"([1,"s",{"properties":{"a":1}},[2,[3]],null])").size());
}

TEST(LeanParse, MeasuresAsTheFullDocumentAfterTheRootGainsAMember) {
  // The run writes the --event value into "hook_event_name", replacing a
  // member of that name or adding one.
  const std::string texts[] = {
      R"({"hook_event_name":"a much longer name than the one written","tool_input":{"k":[1,2,{"a":1,"a":2}]}})",
      R"({"session_id":"s","tool_input":{"k":[1E2,"\u00e9"]},"zz":[]})",
      R"({})",
  };
  // The texts cover three cases: replacing a longer value, adding a member beside others, and
  // adding one to an empty root, where no comma comes with it. The last turns {} into
  // {"hook_event_name":"PreToolUse"}, 32 bytes.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Each parse needs its own buffer, since the first may leave decoded bytes where the second
    // expects JSON text.
    std::string full_buffer = text;
    std::string lean_buffer = text;
    auto full = parse(full_buffer);
    auto lean = parse(lean_buffer, ParseOptions{.lean = true});
    // The loop below takes value() from both results, so both parses must have succeeded.
    ASSERT_TRUE(full.ok() && lean.ok());
    for (Document* doc : {&full.value(), &lean.value()}) {
      // The string is added to the same document whose root receives it, so each document gets a
      // value of its own. The root has entries in both parses, which is what lets the lean one
      // take a new member too.
      doc->set_member(doc->root().id(), "hook_event_name", doc->add_string("PreToolUse"));
    }
    EXPECT_EQ(lean->root().find("hook_event_name")->as_string(), "PreToolUse");
    // The new member must be counted together with summary lengths fixed at parse time. In the
    // first text the inner object repeats a, and only the later value may count: {"a":2}, 7 bytes,
    // on both sides.
    EXPECT_EQ(compact_length(lean->root()), compact(full->root()).size());
  }
}

}  // namespace
}  // namespace hook::json
