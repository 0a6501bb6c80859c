/*
 * Checks that make_output_line gives back a frame holding one JSON object on one line as the same
 * bytes plus a line feed, and refuses other input with the fitting reason. Both tests are tables
 * run through the check helper: one compares the line produced, the other the refusal.
 */
#include "collector/output_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hook::collector {
namespace {

// The copy goes by the string's length, not up to a NUL, so the "{}\0" row arrives with all three
// of its bytes.
Status<FrameRefusal> check(std::string text, std::string& line) {
  std::vector<char> buffer(text.begin(), text.end());
  return make_output_line(buffer, line);
}

TEST(OutputLine, RecordsTheTextByteForByteWithALineFeed) {
  // Escapes stay escaped, blanks and member order stay as sent, non-ASCII
  // bytes pass unchanged: the line is what came over the wire.
  const std::vector<std::string> texts = {
      R"({"schema_version":1,"installation_id":"a\"b\\c\u0001\n","event":{"kind":"tool_started"}})",
      "{ \"z\" : 1 ,\t\"a\" : [ ] }",
      "{\"caf\xC3\xA9\":\"\\u00e9\",\"k\":\"k\"}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Starting from old text shows that the line is replaced and not appended to.
    std::string line = "left over from before";
    ASSERT_TRUE(check(text, line));
    EXPECT_EQ(line, text + "\n");
  }
}

TEST(OutputLine, RefusesWhatIsNotOneJsonObjectOnOneLine) {
  struct Case {
    const char* name;
    std::string text;
    FrameRefusal refusal;
  };
  // JSON allows a line feed or carriage return as blank space between tokens, so the rows refused
  // for one are otherwise valid objects. They fail only for the byte that would split the record.
  const std::vector<Case> cases = {
      {"empty", "", FrameRefusal::NotJson},
      {"cut off", R"({"a":)", FrameRefusal::NotJson},
      {"second value", "{}{}", FrameRefusal::NotJson},
      {"trailing NUL", std::string("{}\0", 3), FrameRefusal::NotJson},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}", FrameRefusal::NotJson},
      {"raw control byte in a string", "{\"a\":\"\x01\"}", FrameRefusal::NotJson},
      {"array", "[1,2]", FrameRefusal::NotObject},
      {"string", R"("text")", FrameRefusal::NotObject},
      {"line feed between members", "{\"a\":1,\n\"b\":2}", FrameRefusal::LineFeed},
      {"line feed after the object", "{}\n", FrameRefusal::LineFeed},
      {"carriage return after the object", "{}\r", FrameRefusal::CarriageReturn},
      // Read by splitlines() as three lines, the middle one envelope-shaped.
      {"carriage returns around a forged object", "{\"k\":\r{\"schema_version\":1,\"forged\":true}\r}",
       FrameRefusal::CarriageReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    const auto result = check(c.text, line);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.refusal);
  }
}

}  // namespace
}  // namespace hook::collector
