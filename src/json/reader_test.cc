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

#include "json/nested_text_test_support.h"
#include "json/pointer.h"
#include "json/reader_scans.h"
#include "json/writer.h"
#include "support/join.h"

namespace hook::json {
namespace {

using hook::testing::join;

// Tests of the string scans run once with each (string_scan.h); the rest
// use the product's.
template <class Scan>
class ReaderScan : public ::testing::Test {
 protected:
  static Result<Document, ParseError> parse(std::string& text, ParseOptions options = {}) {
    return parse_with<Scan>(text, options);
  }
};
struct ScanName {
  template <class Scan>
  static std::string GetName(int) {
    return Scan::kName;
  }
};
TYPED_TEST_SUITE(ReaderScan, EveryScan<::testing::Types>, ScanName);

std::string compact(Value value) {
  std::string out;
  write_compact(value, out);
  return out;
}

std::string join_repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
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

TYPED_TEST(ReaderScan, RefusesWithTheRightError) {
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
    auto doc = this->parse(buffer);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error(), row.error) << to_string(doc.error());
  }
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

TYPED_TEST(ReaderScan, DecodesEscapesAndMultibyteTextAtEveryOffsetOfABlock) {
  // The vector scan works sixteen bytes at a time; put what ends a plain
  // run at every position of two blocks, twice (before and after the first
  // escape moves the rest of the string left). A full parse decodes, a lean
  // one only measures.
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
  // few bytes, or by more than a block.
  const std::pair<std::string, std::string> leads[] = {
      {"", ""}, {"\\t\\t\\t", "\t\t\t"}, {join_repeat("\\n", 17), std::string(17, '\n')}};
  for (const auto& [lead_written, lead_decoded] : leads) {
    for (const Form& form : forms) {
      for (std::size_t offset = 0; offset <= 33; ++offset) {
        SCOPED_TRACE(join(lead_written, " ", form.written, " at ", std::to_string(offset)));
        const std::string a(offset, 'a');
        const std::string b(35 - offset, 'b');
        std::string text = join("[\"", lead_written, a, form.written, b, form.written, "c\",\"next\"]");
        std::string lean_text = text;
        auto doc = this->parse(text);
        ASSERT_TRUE(doc.ok()) << to_string(doc.error());
        EXPECT_EQ(doc->root().element(0).as_string(),
                  join(lead_decoded, a, form.decoded, b, form.decoded, "c"));
        EXPECT_EQ(doc->root().element(1).as_string(), "next");
        const std::string wrapped = join("[", lean_text, "]");  // the strings inside a summary
        lean_text = wrapped;
        auto lean = this->parse(lean_text, ParseOptions{.lean = true});
        ASSERT_TRUE(lean.ok()) << to_string(lean.error());
        EXPECT_EQ(compact_length(lean->root()), 2 + compact(doc->root()).size());
      }
    }
  }
  // Refusals found inside a block as well, at the byte that breaks the rule.
  for (std::size_t offset = 0; offset <= 33; ++offset) {
    SCOPED_TRACE(offset);
    std::string control = join("\"", std::string(offset, 'x'), "\x01", std::string(36, 'y'), "\"");
    const std::string at = join("at byte ", std::to_string(offset + 1), " ");
    auto refused = this->parse(control);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ParseError::ControlCharacter);
    EXPECT_NE(refused.detail().text().find(at), std::string::npos) << refused.detail().text();
    std::string bad_utf8 = join("\"", std::string(offset, 'x'), "\xc3(", std::string(36, 'y'), "\"");
    refused = this->parse(bad_utf8);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ParseError::InvalidUtf8);
    EXPECT_NE(refused.detail().text().find(at), std::string::npos) << refused.detail().text();
    std::string unterminated = join("\"", std::string(offset, 'x'));
    EXPECT_FALSE(this->parse(unterminated).ok());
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

// The public JSON parsing test suite, kept in tests/data/jsontestsuite: y_
// must be accepted, n_ refused, and each implementation-defined i_ file has
// the outcome our rules give it.
template <class Scan>
class JsonTestSuite : public ReaderScan<Scan> {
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
TYPED_TEST_SUITE(JsonTestSuite, EveryScan<::testing::Types>, ScanName);

TYPED_TEST(JsonTestSuite, AcceptsEveryYAndRefusesEveryN) {
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(this->directory_)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'y' && name[0] != 'n') continue;
    SCOPED_TRACE(name);
    std::string text = this->read(entry.path());
    auto doc = this->parse(text);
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

TYPED_TEST(JsonTestSuite, ImplementationDefinedFilesHaveOurOutcome) {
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
  for (const auto& entry : std::filesystem::directory_iterator(this->directory_)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'i') continue;
    SCOPED_TRACE(name);
    ++seen;
    const auto row = expected.find(name);
    ASSERT_NE(row, expected.end()) << "no expected outcome for this file";
    std::string text = this->read(entry.path());
    auto doc = this->parse(text);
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
