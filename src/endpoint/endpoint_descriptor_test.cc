/*
 * Checks the strict descriptor parser and the directory digest. Most texts are made by editing one
 * valid descriptor, so a case differs from accepted input in a single place. Tables of named cases
 * run through one loop each: accepted spellings must all give the same descriptor, and refused
 * ones must all give Malformed, whether the JSON reader or the field checks find the fault.
 */
#include "endpoint/endpoint_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hook::endpoint {
namespace {

// Takes its own copy because the parser decodes escapes inside the buffer it is given. The copy
// may die on return, since the descriptor owns its strings.
Result<EndpointDescriptor, CollectorFailure> parse(std::string text) {
  return parse_endpoint_descriptor(text);
}

// Compact, without spaces, because the cases below find their place in it by exact text.
const std::string kValid =
    R"({"schema_version":1,"collector_epoch":"ep","namespace":"ns","owner":{"pid":42,"started_at":7},"owner_uid":1000,"socket_path":"/s/c.sock"})";

// Initialised by position, so the values follow the declaration order of the fields: {42, 7} is
// the pid, then started_at.
const EndpointDescriptor kExpected{1, "ep", "ns", {42, 7}, 1000, "/s/c.sock"};

// kValid with the first occurrence of `from` replaced by `to`.
std::string with(std::string_view from, std::string_view to) {
  // Only the first match changes: with("1000", "0") edits owner_uid, as "1000" occurs nowhere else
  // in kValid.
  std::string text = kValid;
  const auto at = text.find(from);
  // A pattern that is not found is reported here, and replace then throws std::out_of_range, so a
  // case can't pass by testing the unedited text.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(EndpointDescriptor, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"object form", kValid},
      {"members in reverse order with every whitespace byte and a final line feed",
       " \t\r\n{ \"socket_path\" : \"/s/c.sock\" ,\n\t\"owner_uid\":1000,\"owner\":{ \"started_at\":7,"
       "\"pid\":42 },\"namespace\":\"ns\",\"collector_epoch\":\"ep\",\r\n\"schema_version\":1}\n"},
      {"positional form", R"([1,"ep","ns",[42,7],1000,"/s/c.sock"])"},
      {"object with positional owner", with(R"({"pid":42,"started_at":7})", "[42,7]")},
      {"positional with object owner", R"([1,"ep","ns",{"started_at":7,"pid":42},1000,"/s/c.sock"])"},
      {"escaped member names", with(R"("pid")", R"("p\u0069d")")},
      {"escaped member name of the descriptor", with(R"("socket_path")", R"("socket\u005fpath")")},
  };
  for (const auto& c : cases) {
    auto descriptor = parse(c.text);
    // ASSERT rather than EXPECT, because value() below needs a successful result; the first
    // failing case therefore ends the loop.
    ASSERT_TRUE(descriptor.ok()) << c.name;
    EXPECT_EQ(descriptor.value(), kExpected) << c.name;
  }
}

// 4294967295 is 2^32 - 1 and 18446744073709551615 is 2^64 - 1, the largest values their fields
// hold. MalformedTexts has the next number up for each.
TEST(EndpointDescriptor, ValuesAtTheirLimitsAndStringsDecoded) {
  auto descriptor =
      parse(R"({"schema_version":2,"collector_epoch":"","namespace":"a\"b\\c\u00e9\n\ud83d\ude00",)"
            R"("owner":{"pid":4294967295,"started_at":18446744073709551615},)"
            R"("owner_uid":4294967295,"socket_path":"\/x\u0000y"})");
  ASSERT_TRUE(descriptor.ok());
  EXPECT_EQ(descriptor->schema_version, 2u);  // well formed; refused later as Untrusted
  EXPECT_EQ(descriptor->collector_epoch, "");
  EXPECT_EQ(descriptor->namespace_digest, "a\"b\\c\xC3\xA9\n\xF0\x9F\x98\x80");
  EXPECT_EQ(descriptor->owner.pid, 4294967295u);
  EXPECT_EQ(descriptor->owner.started_at, 18446744073709551615u);
  EXPECT_EQ(descriptor->owner_uid, 4294967295u);
  // The length is given because a string built from the bare literal would end at the NUL. The
  // four bytes are '/', 'x', NUL and 'y'.
  EXPECT_EQ(descriptor->socket_path, std::string("/x\0y", 4));

  // The lower limit: plain 0 is accepted, while -0 is refused in MalformedTexts.
  auto zeros = parse(with("1000", "0"));
  ASSERT_TRUE(zeros.ok());
  EXPECT_EQ(zeros->owner_uid, 0u);
}

TEST(EndpointDescriptor, MalformedTexts) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Where the member count stays right, a later check must refuse the text: "Owner_uid" still
  // leaves six members, so the lookup of "owner_uid" has to fail. A repeated owner_uid makes
  // seven, but the reader refuses it before members are counted, also when one name is spelled
  // with an escape.
  const std::vector<Case> cases = {
      // Around the value.
      {"empty", ""},
      {"whitespace only", " \n\t\r"},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid},
      {"second value", kValid + " {}"},
      {"comma after the value", kValid + ","},
      {"NUL after the value", kValid + std::string(1, '\0')},
      {"form feed is not whitespace", kValid + "\f"},
      {"comma after the last member", with(R"("/s/c.sock"})", R"("/s/c.sock",})")},
      {"a number", "1"},
      {"a string", R"("descriptor")"},
      {"truncated", kValid.substr(0, kValid.size() - 1)},
      // Members.
      {"empty object", "{}"},
      {"empty array", "[]"},
      {"seventh member", with(R"("owner_uid")", R"("extra":null,"owner_uid")")},
      {"member name differing in case", with(R"("owner_uid")", R"("Owner_uid")")},
      {"owner member name differing in case", with(R"("pid")", R"("PID")")},
      {"missing member", with(R"("collector_epoch":"ep",)", "")},
      {"duplicate member with equal value",
       with(R"("owner_uid":1000)", R"("owner_uid":1000,"owner_uid":1000)")},
      {"duplicate member through an escape",
       with(R"("owner_uid":1000)", R"("owner_uid":1000,"owner\u005fuid":1000)")},
      {"duplicate in owner", with(R"("pid":42)", R"("pid":42,"pid":42)")},
      {"owner empty object", with(R"({"pid":42,"started_at":7})", "{}")},
      {"owner lacking started_at", with(R"({"pid":42,"started_at":7})", R"({"pid":42})")},
      {"owner with a third member", with(R"("started_at":7)", R"("started_at":7,"uid":1)")},
      {"owner as a number", with(R"({"pid":42,"started_at":7})", "42")},
      {"owner array of one", with(R"({"pid":42,"started_at":7})", "[42]")},
      {"owner array of three", with(R"({"pid":42,"started_at":7})", "[42,7,1]")},
      {"positional form of five", R"([1,"ep","ns",[42,7],1000])"},
      {"positional form of seven", R"([1,"ep","ns",[42,7],1000,"/s/c.sock",1])"},
      {"positional form with a string first", R"(["1","ep","ns",[42,7],1000,"/s/c.sock"])"},
      {"positional form out of order", R"(["ep",1,"ns",[42,7],1000,"/s/c.sock"])"},
      {"positional owner reversed types", R"([1,"ep","ns",["42",7],1000,"/s/c.sock"])"},
      // Integers.
      {"schema 1.0", with(R"("schema_version":1)", R"("schema_version":1.0)")},
      {"schema \"1\"", with(R"("schema_version":1)", R"("schema_version":"1")")},
      {"schema 1e0", with(R"("schema_version":1)", R"("schema_version":1e0)")},
      {"schema true", with(R"("schema_version":1)", R"("schema_version":true)")},
      {"schema null", with(R"("schema_version":1)", R"("schema_version":null)")},
      {"schema leading zero", with(R"("schema_version":1)", R"("schema_version":01)")},
      {"owner_uid -1", with("1000", "-1")},
      {"owner_uid -0", with("1000", "-0")},
      {"owner_uid 2^32", with("1000", "4294967296")},
      {"pid 2^32", with(R"("pid":42)", R"("pid":4294967296)")},
      {"pid as array", with(R"("pid":42)", R"("pid":[42])")},
      {"started_at 2^64", with(R"("started_at":7)", R"("started_at":18446744073709551616)")},
      {"started_at 1e3", with(R"("started_at":7)", R"("started_at":1e3)")},
      {"started_at false", with(R"("started_at":7)", R"("started_at":false)")},
      // Strings.
      {"epoch as number", with(R"("ep")", "5")},
      {"epoch as null", with(R"("ep")", "null")},
      {"namespace as array", with(R"("ns")", R"(["ns"])")},
      {"socket_path as object", with(R"("/s/c.sock")", "{}")},
      {"raw control character", with(R"("ep")", "\"e\x01p\"")},
      {"raw line feed", with(R"("ep")", "\"e\np\"")},
      {"invalid escape", with(R"("ep")", R"("e\xp")")},
      {"short unicode escape", with(R"("ep")", R"("e\u12")")},
      {"lone high surrogate", with(R"("ep")", R"("\ud800")")},
      {"lone low surrogate", with(R"("ep")", R"("\udc00x")")},
      {"invalid UTF-8", with(R"("ep")", "\"e\xFFp\"")},
      {"overlong UTF-8", with(R"("ep")", "\"\xC0\xAF\"")},
      {"UTF-8 surrogate", with(R"("ep")", "\"\xED\xA0\x80\"")},
      {"invalid UTF-8 in a member name", with(R"("owner_uid")", "\"owner_uid\xFF\"")},
      {"unterminated string", with(R"("/s/c.sock"})", R"("/s/c.sock})")},
  };
  for (const auto& c : cases) {
    auto descriptor = parse(c.text);
    // error() is read only once the parse is known to have failed.
    ASSERT_FALSE(descriptor.ok()) << c.name;
    EXPECT_EQ(descriptor.error(), CollectorFailure::Malformed) << c.name;
  }
}

TEST(EndpointDescriptor, DeepNestingIsMalformedNotACrash) {
  // The brackets balance, so the syntax itself is sound, and an array in place of owner_uid would
  // be refused by its type anyway. What this adds is that parsing 10000 levels returns a failure
  // instead of exhausting the stack.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto descriptor = parse(with("1000", deep));
  ASSERT_FALSE(descriptor.ok());
  EXPECT_EQ(descriptor.error(), CollectorFailure::Malformed);
}

// Compared with a fixed text rather than a second call of the hash, so a change in the algorithm,
// the letter case or the bytes hashed shows up here.
TEST(EndpointDescriptor, DirectoryDigestIsLowercaseSha256OfThePathBytes) {
  // SHA-256 of "/tmp", without terminator.
  EXPECT_EQ(directory_digest("/tmp").view(),
            "e9671acd244849c57167c658fa2f969752048f7ab184a3dcf5c46cb4d56ae124");
}

}  // namespace
}  // namespace hook::endpoint
