/*
 * Runs read_hook_payload on real descriptors and checks which inputs it refuses, with which error,
 * and what an accepted document holds afterwards. Most tests go through intake, which feeds a
 * string into a pipe from a second thread and hands back the result. Where the content matters,
 * compact turns the payload back into text, so that the gate's effect on "hook_event_name" shows
 * in a plain string comparison.
 */
#include "run/payload_intake.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "json/writer.h"

namespace hook::run {
namespace {

// Feeds `input` through a pipe, as the agent does, and reads it back.
Result<HookPayload, IntakeError> intake(const std::string& input, std::string_view agent = "codex",
                                        std::string_view event = "Stop") {
  // The reader stops at the cap, so the writer may meet a closed pipe.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A pipe usually holds far less than the 1 MiB inputs used here, so writing and reading on one
  // thread would block in write before the reader had started.
  std::thread writer([&] {
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each turn resumes at `done`. An empty input skips
    // the loop, and the reader meets end of input at once.
    while (done < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;  // the reader stopped early (over-long input)
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  // The payload keeps a view of `event`, so callers pass string literals, which outlive the
  // returned result.
  auto result = read_hook_payload(fds[0], agent, event);
  ::close(fds[0]);
  // The read end has to be closed before this join: after an over-long input the writer may still
  // be blocked on a full pipe, and the close is what makes its write fail and the thread end.
  writer.join();
  return result;
}

std::string compact(const HookPayload& payload) {
  std::string out;
  json::write_compact(payload.object(), out);
  return out;
}

// `total` must be at least 7, the length of {"a":1}, or the unsigned subtraction wraps. The
// padding follows the object, so blanks add to the byte count and leave the JSON valid.
std::string padded_object(std::size_t total, char pad) {
  std::string text = "{\"a\":1}";
  text.append(total - text.size(), pad);
  return text;
}

TEST(PayloadIntake, SizeLimitCountsEveryByteOfInput) {
  EXPECT_TRUE(intake(padded_object(kPayloadLimitBytes, ' ')).ok());
  auto over = intake(padded_object(kPayloadLimitBytes + 1, ' '));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), IntakeError::TooLarge);
  // Far more than the cap is refused too, after reading only cap + 1 bytes.
  EXPECT_EQ(intake(padded_object(3 * kPayloadLimitBytes, '\n')).error(), IntakeError::TooLarge);
}

TEST(PayloadIntake, RefusedInputs) {
  struct Case {
    const char* name;
    std::string input;
    IntakeError error;
  };
  // A form feed is not JSON whitespace, unlike the four characters in the blanks row. The NUL row
  // passes its length, 3, because a string built from the bare literal would end before the NUL.
  const Case cases[] = {
      {"empty", "", IntakeError::NotJson},
      {"only blanks", " \t\r\n", IntakeError::NotJson},
      {"form feed after object", "{}\f", IntakeError::NotJson},
      {"NUL after object", std::string("{}\0", 3), IntakeError::NotJson},
      {"second object", "{}{}", IntakeError::NotJson},
      {"byte-order mark", "\xEF\xBB\xBF{}", IntakeError::NotJson},
      {"top-level array", "[]", IntakeError::NotObject},
      {"null", "null", IntakeError::NotObject},
      {"string", "\"x\"", IntakeError::NotObject},
  };
  for (const auto& c : cases) {
    auto result = intake(c.input);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(PayloadIntake, TrailingLineFeedAndCarriageReturnAreAccepted) { EXPECT_TRUE(intake("{}\n\r").ok()); }

TEST(PayloadIntake, EventOptionReplacesHookEventName) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The member is overwritten whatever its type, the number 7 included, and added when absent; "z"
  // and "a" show that other members survive.
  const Case cases[] = {
      {R"({"hook_event_name":"PreToolUse","z":1})", R"({"hook_event_name":"Stop","z":1})"},
      {R"({"hook_event_name":7})", R"({"hook_event_name":"Stop"})"},
      {R"({"a":null})", R"({"a":null,"hook_event_name":"Stop"})"},
      {R"({})", R"({"hook_event_name":"Stop"})"},
  };
  for (const auto& c : cases) {
    auto result = intake(c.input, "claude-code", "Stop");
    ASSERT_TRUE(result.ok()) << c.input;
    EXPECT_EQ(compact(result.value()), c.expected) << c.input;
  }
  // Agents we do not know get the same treatment; normalisation refuses them later.
  EXPECT_TRUE(intake("{}", "open-code", "Stop").ok());
}

TEST(PayloadIntake, OpenCodeTypeMustEqualTheEventExactly) {
  struct Case {
    const char* input;
    bool accepted;
  };
  // Case and a trailing blank both count in the comparison. A missing, numeric or null "type"
  // fails the earlier string check but gives the same error.
  const Case cases[] = {
      {R"({"type":"session.idle","properties":{}})", true},
      {R"({"type":"Session.idle"})", false},
      {R"({"type":"session.idle "})", false},
      {R"({"properties":{}})", false},
      {R"({"type":1})", false},
      {R"({"type":null})", false},
      {R"({"type":"other","type":"session.idle"})", true},  // the last duplicate is compared
      {R"({"type":"session.idle","type":"other"})", false},
  };
  for (const auto& c : cases) {
    auto result = intake(c.input, "opencode", "session.idle");
    EXPECT_EQ(result.ok(), c.accepted) << c.input;
    // The second condition keeps error() from being called on a success when a row is wrongly
    // accepted; the expectation above has already recorded that failure.
    if (!c.accepted && !result.ok()) {
      EXPECT_EQ(result.error(), IntakeError::EventMismatch) << c.input;
    }
  }
  // The payload reaches normalisation unchanged: no hook_event_name is added.
  auto kept = intake(R"({"type":"session.idle"})", "opencode", "session.idle");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(compact(kept.value()), R"({"type":"session.idle"})");
}

TEST(PayloadIntake, ReadErrorIsReported) {
  // -1 is never an open descriptor, so the read fails without a pipe.
  auto result = read_hook_payload(-1, "codex", "Stop");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), IntakeError::ReadFailed);
}

}  // namespace
}  // namespace hook::run
