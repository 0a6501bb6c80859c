// An agent that kills its hook mid-delivery (kimi-code aborts PostToolUse
// hooks with SIGTERM; Ctrl-C sends SIGINT to the terminal's whole foreground
// group) must not cost the event: the adapter ignores the termination
// signals and ends by its own path once the collector has acknowledged. The
// signal is sent the moment the whole frame has reached the collector, while
// it holds back its acknowledgement. The diagnostic twin, with the default
// actions and the very same run, is the control: it dies of each signal, so
// the signal was really sent, at a moment when it ends the process.

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/adapter_harness.h"
#include "endpoint/platform.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

// The adapter's run deadline; a run that took the acknowledgement and ended
// before it ended by its own path, not through the watchdog.
constexpr auto kRunDeadline = 250ms;

struct SignalRow {
  const char* name;
  int signal;
};

constexpr SignalRow kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// A collector that sends `signal` to the process at the other end of each
// connection as soon as its frame has arrived, then answers as `reply` says.
CollectorOptions signalling_collector(int signal, Reply reply, std::chrono::milliseconds ack_delay) {
  CollectorOptions options;
  options.reply = reply;
  options.ack_delay = ack_delay;
  options.on_frame = [signal](int connection) {
    const auto peer = endpoint::verify_peer(connection);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(::kill(static_cast<pid_t>(peer->pid), signal), 0);
  };
  return options;
}

ChildOutcome run_against(const TestCollector& collector, const char* program) {
  AdapterOptions options;
  options.endpoint = collector.endpoint_path();
  std::vector<std::string> command = options.command();
  command[0] = program;
  ChildInput input;
  input.bytes = kCodexStopPayload;
  return run_child(command, input);
}

TEST(TerminationSignal, AdapterRecordsTakesTheAcknowledgementAndEndsByItsOwnPath) {
  for (const SignalRow& row : kSignals) {
    SCOPED_TRACE(row.name);
    TestCollector collector(signalling_collector(row.signal, Reply::AcknowledgeLate, 30ms));
    const ChildOutcome outcome = run_against(collector, HOOK_ADAPTER_PATH);
    EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
    ASSERT_TRUE(collector.wait_for_ended_connections(1));
    EXPECT_EQ(collector.frames(), std::vector<std::string>{codex_stop_envelope()});
    // Still there to take the late answer, and done well before the watchdog.
    EXPECT_EQ(collector.late_answers(), std::vector<LateAnswer>{LateAnswer::Sent});
    EXPECT_LT(outcome.duration, kRunDeadline) << describe(outcome);
  }
}

TEST(TerminationSignal, ControlTwinWithDefaultActionsDiesOfTheSameSignal) {
  for (const SignalRow& row : kSignals) {
    SCOPED_TRACE(row.name);
    TestCollector collector(signalling_collector(row.signal, Reply::AcknowledgeLate, 30ms));
    const ChildOutcome outcome = run_against(collector, HOOK_CHECK_PATH);
    EXPECT_FALSE(outcome.exited) << describe(outcome);
    EXPECT_EQ(outcome.signal, row.signal) << describe(outcome);
    ASSERT_TRUE(collector.wait_for_ended_connections(1));
    EXPECT_EQ(collector.late_answers(), std::vector<LateAnswer>{LateAnswer::PeerGone});
  }
}

// Whether process `pid` ignores `signal`, from the SigIgn mask in
// /proc/PID/status; nullopt where there is no such file.
std::optional<bool> ignores(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return ((mask >> (signal - 1)) & 1) != 0;
  }
  return std::nullopt;
}

// A run that only the watchdog can end (its standard input never closes),
// hit by the signals once it has set its dispositions (SIGPIPE ignored, the
// last of them): the watchdog still ends it at the deadline, with status 0.
TEST(TerminationSignal, WatchdogStillEndsARunHitBySignals) {
  if (!ignores(::getpid(), SIGPIPE).has_value()) GTEST_SKIP() << "needs /proc/PID/status";
  TestCollector collector;
  AdapterOptions options;
  options.endpoint = collector.endpoint_path();
  ChildInput input;
  input.mode = ChildInput::Mode::KeptOpen;
  input.bytes = kCodexStopPayload;
  std::atomic<bool> sent = false;
  const ChildObserver send_signals = [&sent](pid_t pid, const std::atomic<bool>& ended) {
    while (!ended && ignores(pid, SIGPIPE) != true) std::this_thread::sleep_for(1ms);
    if (ended) return;
    for (const SignalRow& row : kSignals) ::kill(pid, row.signal);
    sent = true;
  };
  const ChildOutcome outcome = run_child(options.command(), input, std::chrono::seconds(10), send_signals);
  ASSERT_TRUE(sent) << describe(outcome);
  EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
  EXPECT_GE(outcome.duration, kRunDeadline) << describe(outcome);
  EXPECT_EQ(collector.connection_count(), 0u);
}

}  // namespace
}  // namespace hook::testing
