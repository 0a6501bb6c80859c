#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "json/pointer.h"
#include "json/writer.h"
#include "support/join.h"

namespace hook::json {
namespace {

using hook::testing::join;

std::string compact(Value value) {
  std::string out;
  write_compact(value, out);
  return out;
}

// Parses a copy of `text` (the reader decodes in place) and writes it back.
std::string reread(std::string text) {
  auto doc = parse(text);
  if (!doc.ok()) return std::string("error: ") + to_string(doc.error());
  return compact(doc->root());
}

TEST(Reader, WritesBackInCompactForm) {
  struct Row {
    std::string input;
    std::string output;
  };
  const Row rows[] = {
      {"100", "100"},
      {"100.0", "100.0"},
      {"1E2", "100.0"},
      {"1e16", "1e+16"},
      {"0.0000015", "1.5e-6"},
      {"0.00001", "0.00001"},
      {"1000000000000000.0", "1000000000000000.0"},
      {"12.5", "12.5"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0", "0"},
      {"0e5", "0.0"},
      {"-1", "-1"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1e-400", "0.0"},  // below the least denormal: zero, not an error
      {"-1e-400", "-0.0"},
      {"4.9e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.000000000000000000001e325", "1e+304"},
      {"123e-10000000", "0.0"},
      {" \t\n\r{ \"b\" : [ ] , \"a\" : { } } \r\n", R"({"a":{},"b":[]})"},
      {"[true,false,null]", "[true,false,null]"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20ac\ud83d\ude00\uDBFF\uDFFF")",
       "\"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      {R"("\u0000\u001F\u007f")", "\"\\u0000\\u001f\x7f\""},
      // Keys in byte-wise order: a prefix first, bytes >= 0x80 after ASCII.
      {"{\"b\":1,\"\xc3\xa9\":4,\"ab\":3,\"a\":2,\"\":0,\"z\":5,\"\x7f\":6,\"\xc3\xa8\":7}",
       "{\"\":0,\"a\":2,\"ab\":3,\"b\":1,\"z\":5,\"\x7f\":6,\"\xc3\xa8\":7,\"\xc3\xa9\":4}"},
      // Duplicates: the last value wins, wherever the duplicates stand.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":{"x":[1]},"b":0})", R"({"a":{"x":[1]},"b":0})"},
      {R"({"k":{"a":1,"a":2},"k":{"b":3}})", R"({"k":{"b":3}})"},
      {R"({"a\u0000":1,"a":2})", R"({"a":2,"a\u0000":1})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},  // names compare after decoding
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(reread(row.input), row.output);
  }
}

TEST(Reader, NumbersKeepTheirKind) {
  std::string text = "[0,18446744073709551615,-1,-9223372036854775808,-0,1.0,1e0,18446744073709551616]";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  const Value a = doc->root();
  EXPECT_EQ(a.element(0).type(), Type::Unsigned);
  EXPECT_EQ(a.element(1).as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(a.element(2).type(), Type::Signed);
  EXPECT_EQ(a.element(2).as_signed(), -1);
  EXPECT_EQ(a.element(3).as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a.element(4).type(), Type::Double);
  EXPECT_TRUE(std::signbit(a.element(4).as_double()));
  EXPECT_EQ(a.element(5).type(), Type::Double);
  EXPECT_EQ(a.element(6).type(), Type::Double);
  EXPECT_EQ(a.element(7).type(), Type::Double);
  EXPECT_EQ(a.element(7).as_double(), 18446744073709551616.0);
}

TEST(Reader, RefusesWithTheRightError) {
  struct Row {
    std::string input;
    ParseError error;
  };
  const Row rows[] = {
      {"", ParseError::Empty},
      {" \t\r\n", ParseError::Empty},
      {"{}x", ParseError::TrailingBytes},
      {"{} {}", ParseError::TrailingBytes},
      {"{}\f", ParseError::TrailingBytes},
      {std::string("{}\0", 3), ParseError::TrailingBytes},
      {"\xef\xbb\xbf{}", ParseError::Syntax},  // byte-order mark
      {"\f{}", ParseError::Syntax},
      {"{", ParseError::Syntax},
      {"[1,]", ParseError::Syntax},
      {"{\"a\":1,}", ParseError::Syntax},
      {"{\"a\" 1}", ParseError::Syntax},
      {"{1:1}", ParseError::Syntax},
      {"[1 2]", ParseError::Syntax},
      {"[1}", ParseError::Syntax},
      {"{\"a\":1]", ParseError::Syntax},
      {"/* c */{}", ParseError::Syntax},
      {"tru", ParseError::Syntax},
      {"nul", ParseError::Syntax},
      {"True", ParseError::Syntax},
      {"01", ParseError::TrailingBytes},
      {"[01]", ParseError::Syntax},
      {"-", ParseError::Syntax},
      {"+1", ParseError::Syntax},
      {".5", ParseError::Syntax},
      {"1.", ParseError::Syntax},
      {"1.e5", ParseError::Syntax},
      {"1e", ParseError::Syntax},
      {"1e+", ParseError::Syntax},
      {"-a", ParseError::Syntax},
      {"0x10", ParseError::TrailingBytes},
      {"Infinity", ParseError::Syntax},
      {"1e309", ParseError::NumberOutOfRange},
      {"-1e309", ParseError::NumberOutOfRange},
      {"1.7976931348623159e308", ParseError::NumberOutOfRange},  // rounds to infinity
      {"1000000000000000000000000e300", ParseError::NumberOutOfRange},
      {"\"abc", ParseError::Syntax},
      {"\"abc\\", ParseError::InvalidEscape},
      {"\"a\tb\"", ParseError::ControlCharacter},
      {std::string("\"a\0b\"", 5), ParseError::ControlCharacter},
      {"\"\\x41\"", ParseError::InvalidEscape},
      {"\"\\u12\"", ParseError::InvalidEscape},
      {"\"\\u12G4\"", ParseError::InvalidEscape},
      {"\"\\U0041\"", ParseError::InvalidEscape},
      {"\"\\ud800\"", ParseError::LoneSurrogate},
      {"\"\\udc00\"", ParseError::LoneSurrogate},
      {"\"\\ud800x\\udc00\"", ParseError::LoneSurrogate},
      {"\"\\ud800\\n\"", ParseError::LoneSurrogate},
      {"\"\\ud800\\ud800\"", ParseError::LoneSurrogate},
      {"\"\\udc00\\ud800\"", ParseError::LoneSurrogate},
      {"\"\\ud800\\u00zz\"", ParseError::InvalidEscape},
      {"\"\xff\"", ParseError::InvalidUtf8},
      {"\"\xc0\xaf\"", ParseError::InvalidUtf8},
      {"\"\xed\xa0\x80\"", ParseError::InvalidUtf8},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", ParseError::InvalidUtf8},
      {"\"\xe2\x82\"", ParseError::InvalidUtf8},
      {"\"abcdefgh\xe2\x82", ParseError::InvalidUtf8},
      {"{\"\xff\":1}", ParseError::InvalidUtf8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    std::string buffer = row.input;
    auto doc = parse(buffer);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error(), row.error) << to_string(doc.error());
  }
}

std::string nested(int levels, bool objects) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += "0";
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(Reader, DepthBudgetAllows127LevelsAndRefuses128) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    std::string ok = nested(127, objects);
    EXPECT_TRUE(parse(ok).ok());
    std::string deep = nested(128, objects);
    auto refused = parse(deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ParseError::TooDeep);
  }
  // Leaving a container gives its unit back: siblings do not add up.
  std::string siblings = "[";
  siblings.append(nested(126, false)).append(",").append(nested(126, true)).append("]");
  EXPECT_TRUE(parse(siblings).ok());
  // Empty containers count as well.
  std::string empty_innermost = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(empty_innermost).ok());
  std::string empty_too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_FALSE(parse(empty_too_deep).ok());
  // A custom budget: 2 allows one level.
  std::string one = "[1]";
  std::string two = "[[1]]";
  EXPECT_TRUE(parse(one, ParseOptions{.depth_budget = 2}).ok());
  EXPECT_FALSE(parse(two, ParseOptions{.depth_budget = 2}).ok());
}

TEST(Reader, DecodesStringsInPlaceInsideTheBuffer) {
  std::string buffer = R"(["plain","a\nb\u00e9c",{"k\"ey":"\ud83d\ude00!"},"tail"])";
  const char* const begin = buffer.data();
  const char* const end = buffer.data() + buffer.size();
  auto doc = parse(buffer);
  ASSERT_TRUE(doc.ok());
  const Value root = doc->root();
  const auto inside = [&](std::string_view s) { return s.data() > begin && s.data() + s.size() < end; };
  EXPECT_EQ(root.element(0).as_string(), "plain");
  EXPECT_EQ(root.element(0).as_string().data(), begin + 2);
  EXPECT_EQ(root.element(1).as_string(),
            "a\nb\xc3\xa9"
            "c");
  EXPECT_TRUE(inside(root.element(1).as_string()));
  EXPECT_EQ(root.element(2).key(0), "k\"ey");
  EXPECT_TRUE(inside(root.element(2).key(0)));
  EXPECT_EQ(root.element(2).member_value(0).as_string(), "\xf0\x9f\x98\x80!");
  EXPECT_TRUE(inside(root.element(2).member_value(0).as_string()));
  EXPECT_EQ(root.element(3).as_string(), "tail");
}

TEST(Reader, DecodesEscapesAndMultibyteTextAtEveryOffsetOfAWord) {
  // The string scanner works eight bytes at a time; put what ends a plain
  // run at every position of a word, twice (before and after the first
  // escape moves the rest of the string left).
  struct Form {
    std::string written;
    std::string decoded;
  };
  const Form forms[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xc3\xa9"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // Leading escapes make the decoded text trail its source by nothing, by a
  // few bytes, or by more than a word.
  const std::pair<std::string, std::string> leads[] = {
      {"", ""}, {"\\t\\t\\t", "\t\t\t"}, {"\\n\\n\\n\\n\\n\\n\\n\\n\\n", "\n\n\n\n\n\n\n\n\n"}};
  for (const auto& [lead_written, lead_decoded] : leads) {
    for (const Form& form : forms) {
      for (std::size_t offset = 0; offset <= 17; ++offset) {
        SCOPED_TRACE(join(lead_written, " ", form.written, " at ", std::to_string(offset)));
        const std::string a(offset, 'a');
        const std::string b(19 - offset, 'b');
        std::string text = join("[\"", lead_written, a, form.written, b, form.written, "c\",\"next\"]");
        auto doc = parse(text);
        ASSERT_TRUE(doc.ok()) << to_string(doc.error());
        EXPECT_EQ(doc->root().element(0).as_string(),
                  join(lead_decoded, a, form.decoded, b, form.decoded, "c"));
        EXPECT_EQ(doc->root().element(1).as_string(), "next");
      }
    }
  }
  // Refusals found inside a word as well.
  for (std::size_t offset = 0; offset <= 17; ++offset) {
    SCOPED_TRACE(offset);
    std::string control = join("\"", std::string(offset, 'x'), "\x01", std::string(20, 'y'), "\"");
    auto refused = parse(control);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ParseError::ControlCharacter);
    std::string bad_utf8 = join("\"", std::string(offset, 'x'), "\xc3(", std::string(20, 'y'), "\"");
    refused = parse(bad_utf8);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ParseError::InvalidUtf8);
    std::string unterminated = join("\"", std::string(offset, 'x'));
    EXPECT_FALSE(parse(unterminated).ok());
  }
}

TEST(Reader, RefusesDuplicateMembersWhenAsked) {
  const ParseOptions strict{.refuse_duplicate_members = true};
  std::string duplicate = R"({"b":1,"a":2,"b":3})";
  auto refused = parse(duplicate, strict);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ParseError::DuplicateMember);
  std::string nested_duplicate = R"({"x":{"a":1,"a":1}})";
  EXPECT_FALSE(parse(nested_duplicate, strict).ok());
  std::string distinct = R"({"b":1,"a":{"b":2},"ab":3})";
  EXPECT_TRUE(parse(distinct, strict).ok());
}

// A lean parse against a full one of the same text: the same outcome (and
// where it stopped) and, when accepted, the same compact length, with and
// without kept paths and with duplicates refused or not.
const std::string_view kOpenCodePaths[] = {"/properties", "/properties/status"};
constexpr std::optional<ParseError> kAccepted = std::nullopt;

struct Outcome {
  std::optional<ParseError> error;
  std::string detail;
  std::size_t length = 0;
};

Outcome outcome_of(std::string text, ParseOptions options) {
  auto doc = parse(text, options);
  if (!doc.ok()) return {doc.error(), doc.detail().text(), 0};
  return {std::nullopt, {}, compact_length(doc->root())};
}

TEST(LeanParse, AgreesWithTheFullParseOnOutcomeAndLength) {
  struct Row {
    std::string probe;
    std::string text;
    std::optional<ParseError> plain;   // the full parse's outcome
    std::optional<ParseError> strict;  // the same with duplicates refused
  };
  constexpr auto kDuplicate = ParseError::DuplicateMember;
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
      {"a root double", "1E2", kAccepted, kAccepted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    for (const bool refuse : {false, true}) {
      SCOPED_TRACE(refuse ? "duplicates refused" : "last member wins");
      const Outcome full = outcome_of(row.text, ParseOptions{.refuse_duplicate_members = refuse});
      EXPECT_EQ(full.error, refuse ? row.strict : row.plain);
      if (!full.error) {
        std::string text = row.text;
        auto doc = parse(text, ParseOptions{.refuse_duplicate_members = refuse});
        EXPECT_EQ(full.length, compact(doc->root()).size());
      }
      for (const std::span<const std::string_view> kept :
           {std::span<const std::string_view>(), std::span<const std::string_view>(kOpenCodePaths)}) {
        SCOPED_TRACE(kept.empty() ? "no kept paths" : "opencode paths kept");
        const Outcome lean = outcome_of(
            row.text, ParseOptions{.refuse_duplicate_members = refuse, .lean = true, .kept_paths = kept});
        EXPECT_EQ(lean.error, full.error);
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
    EXPECT_EQ(value->size(), 0u);
    EXPECT_EQ(value->summary_length(), expected.length);
    EXPECT_FALSE(value->find("a").has_value());
    EXPECT_FALSE(value->find("b").has_value());
  }
  // Without `lean`, kept paths change nothing: every container keeps its entries.
  auto full = parse(again, ParseOptions{.kept_paths = kOpenCodePaths});
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->root().find("o")->is_summary());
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
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties.find("sessionID")->as_string(), "s1");
  EXPECT_TRUE(properties.find("list")->is_summary());
  const Value status = *properties.find("status");
  EXPECT_FALSE(status.is_summary());
  EXPECT_EQ(status.find("type")->as_string(), "busy");
  // Below a kept container, one not named is a summary.
  EXPECT_TRUE(status.find("detail")->is_summary());
  EXPECT_EQ(status.find("detail")->summary_length(), std::string_view(R"({"x":1})").size());
  EXPECT_EQ(resolve_pointer(root, "/properties/status/type")->as_string(), "busy");
  // The same names elsewhere are not the kept paths.
  EXPECT_TRUE(root.find("other")->is_summary());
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
  EXPECT_EQ(elements.element(0).type(), Type::Object);
  EXPECT_EQ(elements.element(1).as_unsigned(), 7u);

  // A path below one that is not kept never applies.
  const std::string_view inner_only[] = {"/properties/status"};
  std::string inner = R"({"properties":{"status":{"type":"busy"}}})";
  auto unreached = parse(inner, ParseOptions{.lean = true, .kept_paths = inner_only});
  ASSERT_TRUE(unreached.ok());
  EXPECT_TRUE(unreached->root().find("properties")->is_summary());
}

TEST(LeanParse, ARootArrayKeepsItsElementsOnly) {
  std::string text = R"([1,"s",{"properties":{"a":1}},[2,[3]],null])";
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
  EXPECT_EQ(root.element(3).summary_length(), 7u);
  EXPECT_TRUE(root.element(4).is_null());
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
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string full_buffer = text;
    std::string lean_buffer = text;
    auto full = parse(full_buffer);
    auto lean = parse(lean_buffer, ParseOptions{.lean = true});
    ASSERT_TRUE(full.ok() && lean.ok());
    for (Document* doc : {&full.value(), &lean.value()}) {
      doc->set_member(doc->root().id(), "hook_event_name", doc->add_string("PreToolUse"));
    }
    EXPECT_EQ(lean->root().find("hook_event_name")->as_string(), "PreToolUse");
    EXPECT_EQ(compact_length(lean->root()), compact(full->root()).size());
  }
}

// The public JSON parsing test suite, kept in tests/data/jsontestsuite: y_
// must be accepted, n_ refused, and each implementation-defined i_ file has
// the outcome our rules give it.
class JsonTestSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(HOOK_TEST_DATA_DIR) / "jsontestsuite/test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(directory_)) << "no test suite at " << directory_;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path directory_;
};

TEST_F(JsonTestSuite, AcceptsEveryYAndRefusesEveryN) {
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'y' && name[0] != 'n') continue;
    SCOPED_TRACE(name);
    std::string text = read(entry.path());
    auto doc = parse(text);
    if (name[0] == 'y') {
      EXPECT_TRUE(doc.ok()) << to_string(doc.error());
      ++accepted;
    } else {
      EXPECT_FALSE(doc.ok());
      ++refused;
    }
  }
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 180);
}

TEST_F(JsonTestSuite, ImplementationDefinedFilesHaveOurOutcome) {
  // nullopt: accepted.
  const std::map<std::string, std::optional<ParseError>> expected = {
      {"i_number_double_huge_neg_exp.json", std::nullopt},  // 123.456e-789 underflows to 0.0
      {"i_number_huge_exp.json", ParseError::NumberOutOfRange},
      {"i_number_neg_int_huge_exp.json", ParseError::NumberOutOfRange},
      {"i_number_pos_double_huge_exp.json", ParseError::NumberOutOfRange},
      {"i_number_real_neg_overflow.json", ParseError::NumberOutOfRange},
      {"i_number_real_pos_overflow.json", ParseError::NumberOutOfRange},
      {"i_number_real_underflow.json", std::nullopt},         // 123e-10000000 is 0.0
      {"i_number_too_big_neg_int.json", std::nullopt},        // below -2^63: a double
      {"i_number_too_big_pos_int.json", std::nullopt},        // above 2^64-1: a double
      {"i_number_very_big_negative_int.json", std::nullopt},  // a double
      {"i_object_key_lone_2nd_surrogate.json", ParseError::LoneSurrogate},
      {"i_string_1st_surrogate_but_2nd_missing.json", ParseError::LoneSurrogate},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", ParseError::LoneSurrogate},
      {"i_string_UTF-16LE_with_BOM.json", ParseError::Syntax},
      {"i_string_UTF-8_invalid_sequence.json", ParseError::InvalidUtf8},
      {"i_string_UTF8_surrogate_U+D800.json", ParseError::InvalidUtf8},
      {"i_string_incomplete_surrogate_and_escape_valid.json", ParseError::LoneSurrogate},
      {"i_string_incomplete_surrogate_pair.json", ParseError::LoneSurrogate},  // \uDd1e is a low one
      {"i_string_incomplete_surrogates_escape_valid.json", ParseError::LoneSurrogate},
      {"i_string_invalid_lonely_surrogate.json", ParseError::LoneSurrogate},
      {"i_string_invalid_surrogate.json", ParseError::LoneSurrogate},
      {"i_string_invalid_utf-8.json", ParseError::InvalidUtf8},
      {"i_string_inverted_surrogates_U+1D11E.json", ParseError::LoneSurrogate},
      {"i_string_iso_latin_1.json", ParseError::InvalidUtf8},
      {"i_string_lone_second_surrogate.json", ParseError::LoneSurrogate},
      {"i_string_lone_utf8_continuation_byte.json", ParseError::InvalidUtf8},
      {"i_string_not_in_unicode_range.json", ParseError::InvalidUtf8},
      {"i_string_overlong_sequence_2_bytes.json", ParseError::InvalidUtf8},
      {"i_string_overlong_sequence_6_bytes.json", ParseError::InvalidUtf8},
      {"i_string_overlong_sequence_6_bytes_null.json", ParseError::InvalidUtf8},
      {"i_string_truncated-utf-8.json", ParseError::InvalidUtf8},
      {"i_string_utf16BE_no_BOM.json", ParseError::Syntax},
      {"i_string_utf16LE_no_BOM.json", ParseError::Syntax},  // "[" then a NUL
      {"i_structure_500_nested_arrays.json", ParseError::TooDeep},
      {"i_structure_UTF-8_BOM_empty_object.json", ParseError::Syntax},  // no byte-order mark
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'i') continue;
    SCOPED_TRACE(name);
    ++seen;
    const auto row = expected.find(name);
    ASSERT_NE(row, expected.end()) << "no expected outcome for this file";
    std::string text = read(entry.path());
    auto doc = parse(text);
    if (!row->second) {
      EXPECT_TRUE(doc.ok()) << to_string(doc.error());
    } else {
      ASSERT_FALSE(doc.ok());
      EXPECT_EQ(doc.error(), *row->second) << to_string(doc.error());
    }
  }
  EXPECT_EQ(seen, expected.size());
}

}  // namespace
}  // namespace hook::json
