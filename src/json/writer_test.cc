/*
 * Compares the writer's text with exact expected strings, and its length functions with the size
 * of that text. Writing and measuring take separate paths, so nearly every case runs both on the
 * same input. Doubles, strings and integers are tried on their own first, then whole documents go
 * through the walk that visits nested containers.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "support/join.h"

namespace hook::json {
namespace {

using hook::testing::join;

TEST(Writer, DoublesInShortestDigitsWithTheirLayout) {
  struct Row {
    double value;
    const char* text;
  };
  // The rows meet at the layout's edges: exponents -5 and 15 are still positional, -6 and 16 are
  // not. For 1.5e15 the digits are "15" and the exponent 15, so 14 zeros and ".0" follow. For
  // 0.000012345 the exponent -5 puts four zeros between the point and "12345".
  const Row rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {9007199254740993.0, "9007199254740992.0"},  // rounds to the nearest double
      {1e16, "1e+16"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {-9.223372036854776e18, "-9.223372036854776e+18"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},  // never read; a built document only
      {std::nan(""), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string out;
    append_double(out, row.value);
    EXPECT_EQ(out, row.text);

    Document doc;
    doc.set_root(doc.add_double(row.value));
    EXPECT_EQ(compact_length(doc.root()), out.size());
  }
}

TEST(Writer, StringsEscapeOnlyQuoteBackslashAndControlBytes) {
  struct Row {
    std::string bytes;
    std::string text;
  };
  // The control-byte row passes its length because the bytes begin with a NUL, which would
  // otherwise end the string. In the last row two full words pass before the quote, and the scan
  // then restarts just after it.
  const Row rows[] = {
      {"", R"("")"},
      {"plain text long enough for a word-wide scan", R"("plain text long enough for a word-wide scan")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/\x7f\xc3\xa9\xff", "\"/\x7f\xc3\xa9\xff\""},  // solidus, DEL, non-ASCII unchanged
      {"0123456789abcdef\"0123456789abcdef\n", R"("0123456789abcdef\"0123456789abcdef\n")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Text already in the string must stay in front of what is appended.
    std::string out = "prefix";
    append_string(out, row.bytes);
    EXPECT_EQ(out, join("prefix", row.text));
    EXPECT_EQ(string_length(row.bytes), row.text.size());
  }
}

TEST(Writer, EscapesAtEveryOffsetOfAWord) {
  // Strings are scanned and measured eight bytes at a time; put each kind of
  // escaped byte at every position of a word.
  struct Form {
    char byte;
    std::string written;
  };
  const Form forms[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
  for (const Form& form : forms) {
    // Offsets 0 to 15 cover each position of two words. The input has 23 bytes, so 16 and 17 fall
    // in the seven-byte tail that is handled byte by byte.
    for (std::size_t offset = 0; offset <= 17; ++offset) {
      SCOPED_TRACE(form.written + " at " + std::to_string(offset));
      const std::string a(offset, 'a');
      // Keeps the second escaped byte at index 20 whatever the offset. When writing, the scan
      // restarts after the first one, so the second lies 19 - offset bytes into the new run and
      // also moves through the word.
      const std::string b(19 - offset, 'b');
      const std::string bytes = join(a, std::string(1, form.byte), b, std::string(1, form.byte), "\xc3\xa9");
      const std::string expected = join("\"", a, form.written, b, form.written, "\xc3\xa9\"");
      std::string out;
      append_string(out, bytes);
      EXPECT_EQ(out, expected);
      EXPECT_EQ(string_length(bytes), expected.size());
    }
  }
}

TEST(Writer, IntegersInPlainDecimal) {
  std::string out;
  append_unsigned(out, 0);
  out.push_back(',');
  append_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "0,18446744073709551615");

  Document doc;
  const NodeId object = doc.add_object();
  // The minimum has no positive counterpart in 64 bits, so it cannot be written by negating it
  // first.
  doc.set_member(object, "min", doc.add_signed(std::numeric_limits<std::int64_t>::min()));
  doc.set_member(object, "neg", doc.add_signed(-1));
  doc.set_root(object);
  std::string text;
  write_compact(doc.root(), text);
  EXPECT_EQ(text, R"({"min":-9223372036854775808,"neg":-1})");
}

TEST(Writer, CompactLengthEqualsWrittenLength) {
  std::string text =
      "{\"a\":[1,-2,3.25,1e300,-0.0,true,false,null,\"x\\u0001\\\"\"],\"b\":{\"\":{},\"c\":[[],[{}]]},"
      "\"\\u00e9\\n\":\"\xe2\x82\xac\\t\",\"d\":18446744073709551615,\"e\":-9223372036854775808}";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  std::string out;
  write_compact(doc->root(), out);
  EXPECT_EQ(out,
            "{\"a\":[1,-2,3.25,1e+300,-0.0,true,false,null,\"x\\u0001\\\"\"],\"b\":{\"\":{},\"c\":[[],[{}]]},"
            "\"d\":18446744073709551615,\"e\":-9223372036854775808,\"\xc3\xa9\\n\":\"\xe2\x82\xac\\t\"}");
  EXPECT_EQ(compact_length(doc->root()), out.size());
  // Measuring each member alone keeps errors that cancel out over the whole document from going
  // unnoticed, and starts the walk at values other than the root.
  for (std::size_t i = 0; i < doc->root().size(); ++i) {
    std::string member;
    write_compact(doc->root().member_value(i), member);
    EXPECT_EQ(compact_length(doc->root().member_value(i)), member.size());
  }
}

// The walk keeps its first levels on the call stack and moves to the heap
// beyond them; nesting far past that point must write and measure the same.
TEST(Writer, DeepNestingWritesBackTheSameText) {
  // Each level holds one open frame. 32 fill the local array, the 33rd moves them to a heap block
  // of 64, and the 65th to one of 128.
  for (const std::size_t depth : {31u, 32u, 33u, 64u, 65u, 127u}) {
    std::string text;  // objects and arrays in turn, each with a sibling after the nested one
    for (std::size_t level = 0; level < depth; ++level) text += level % 2 == 0 ? "{\"k\":" : "[";
    text += "1";
    // The sibling makes the walk come back to every frame after the nested value, so a position
    // lost in a move would show. Depth 2 gives {"k":[1,2],"z":0}.
    for (std::size_t level = depth; level-- > 0;) text += level % 2 == 0 ? ",\"z\":0}" : ",2]";
    auto doc = parse(text);
    ASSERT_TRUE(doc.ok()) << depth;
    std::string out;
    write_compact(doc->root(), out);
    EXPECT_EQ(out, text) << depth;
    EXPECT_EQ(compact_length(doc->root()), text.size()) << depth;
  }
}

}  // namespace
}  // namespace hook::json
