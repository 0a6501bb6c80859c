#include "support/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

ChildOutcome shell(const std::string& script, ChildInput input = {}, std::chrono::milliseconds limit = 10s) {
  return run_child({"/bin/sh", "-c", script}, input, limit);
}

// The end-to-end tests assert "no output" and "exit 0"; these prove the
// runner would see output, other statuses and signals if there were any.
TEST(RunChild, CapturesOutputAndStatus) {
  const ChildOutcome outcome = shell("printf out; printf err >&2; exit 3");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "out");
  EXPECT_EQ(outcome.err, "err");
  EXPECT_FALSE(outcome.exited_quietly());
}

TEST(RunChild, FeedsStandardInput) {
  ChildInput input;
  input.bytes = std::string(64 * 1024, 'a');
  input.repeat = 8;
  const ChildOutcome outcome = shell("wc -c", input);
  EXPECT_EQ(outcome.out, std::to_string(8 * 64 * 1024) + "\n");
  EXPECT_EQ(outcome.input_written, 8u * 64 * 1024);
}

TEST(RunChild, InputModes) {
  ChildInput closed;
  closed.mode = ChildInput::Mode::Closed;
  EXPECT_EQ(shell("[ -e /dev/fd/0 ] && echo open || echo closed", closed).out, "closed\n");

  ChildInput kept_open;
  kept_open.mode = ChildInput::Mode::KeptOpen;
  kept_open.bytes = "abcdef";
  const ChildOutcome partial = shell("head -c 3", kept_open);
  EXPECT_EQ(partial.out, "abc");
  EXPECT_FALSE(partial.killed);
}

TEST(RunChild, ChildStartsWithSigpipeAtItsDefault) {
  ::signal(SIGPIPE, SIG_IGN);  // as the runner leaves it in the test process
  // `yes` writes on after `head` has gone: SIGPIPE at its default ends it
  // (status 128 + SIGPIPE); ignored, it would see EPIPE and exit 1.
  const std::string err = shell("(yes; echo \"status $?\" >&2) | head -c 2 >/dev/null").err;
  EXPECT_NE(err.find("status " + std::to_string(128 + SIGPIPE)), std::string::npos) << err;
}

TEST(RunChild, ReportsSignalsAndKillsAtTheSafetyLimit) {
  const ChildOutcome terminated = shell("kill -TERM $$");
  EXPECT_FALSE(terminated.exited);
  EXPECT_EQ(terminated.signal, SIGTERM);

  ChildInput kept_open;
  kept_open.mode = ChildInput::Mode::KeptOpen;
  const ChildOutcome hung = shell("cat", kept_open, 200ms);
  EXPECT_TRUE(hung.killed);
  EXPECT_EQ(hung.signal, SIGKILL);
  EXPECT_GE(hung.duration, 200ms);
}

}  // namespace
}  // namespace hook::testing
