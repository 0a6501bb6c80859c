// Every refusal a user can meet, one row each, run through both programs:
// the adapter must end with exit status 0 and no output, and its diagnostic
// twin hook-adapter-check must name the step and code on its first line and,
// on its second, the member or system call and the rule that refused it
// (never the refused value: it may be a credential). Rows refused before the
// connection step must not connect at all.
//
// Mac-only rows, which no test here can reach (the macOS peer query runs
// only on a Mac; write them down, and check them there by hand):
// - an agent whose hooks run in a sandbox that denies process-info:
//     refused at collector connection: Untrusted
//       peer: the process table has no whole record of process N
//       (proc_pidinfo gave 0 bytes: Operation not permitted)
// - LOCAL_PEERPID or getpeereid failing on the connected socket:
//     peer: its pid cannot be read (LOCAL_PEERPID: <errno text>)
//     peer: its user cannot be read (getpeereid: <errno text>)
// - the process table naming another user than the socket:
//     peer: the process table gives process N uid U, the socket uid V

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "collector/collector_process.h"
#include "e2e/adapter_harness.h"
#include "endpoint/descriptor_writer.h"
#include "support/agent_pins.h"
#include "support/private_directory.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

constexpr const char* kCodexStop = R"({"session_id":"c-1"})";

ChildOutcome run_program(const char* program, std::vector<std::string> command, const std::string& payload) {
  command[0] = program;
  ChildInput input;
  input.bytes = payload;
  return run_child(command, input);
}

struct Row {
  const char* name;
  // Changes the valid command line: either the options, or (for faults of the
  // command line itself) the arguments after the program's path.
  std::function<void(AdapterOptions&)> options;
  std::function<void(std::vector<std::string>&)> arguments;
  std::string payload;
  std::string first_line;  // the twin's: step and code
  std::string why;         // found in the twin's second line
  bool connects = false;   // refused at or after the connection step
};

class RefusalTable : public ::testing::Test {
 protected:
  RefusalTable() {
    // The same descriptor in a directory open to others.
    open_dir = scratch.file("open");
    EXPECT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
    EXPECT_EQ(::chmod(open_dir.c_str(), 0755), 0);
    write_file(open_dir + "/endpoint.json", read_file(collector.endpoint_path()));
    // The same descriptor, unchanged, in another private directory.
    write_file(scratch.file("copied.json"), read_file(collector.endpoint_path()));
    // A correct descriptor of its own directory naming the collector's
    // socket, but a start time one microsecond off: the process there is not
    // its owner.
    other_dir = scratch.file("other");
    EXPECT_EQ(::mkdir(other_dir.c_str(), 0700), 0);
    auto impostor = endpoint::own_endpoint_descriptor(other_dir, collector.socket_path(), "e");
    EXPECT_TRUE(impostor);
    impostor->owner = collector.descriptor().owner;
    impostor->owner.started_at += 1;
    impostor_started_at = impostor->owner.started_at;
    write_file(other_dir + "/endpoint.json", endpoint::format_endpoint_descriptor(impostor.value()));
  }

  std::vector<std::string> command_of(const Row& row) const {
    AdapterOptions options;
    options.endpoint = collector.endpoint_path();
    if (row.options) row.options(options);
    std::vector<std::string> command = options.command();
    if (row.arguments) {
      std::vector<std::string> arguments(command.begin() + 1, command.end());
      row.arguments(arguments);
      arguments.insert(arguments.begin(), command[0]);
      command = arguments;
    }
    return command;
  }

  void expect_refused(const Row& row) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> command = command_of(row);
    const std::size_t before = collector.connection_count();
    const ChildOutcome adapter = run_program(HOOK_ADAPTER_PATH, command, row.payload);
    EXPECT_TRUE(adapter.exited_quietly()) << describe(adapter);

    const ChildOutcome twin = run_program(HOOK_CHECK_PATH, command, row.payload);
    EXPECT_TRUE(twin.exited) << describe(twin);
    EXPECT_EQ(twin.status, 1) << describe(twin);
    const std::size_t first_end = twin.out.find('\n');
    EXPECT_EQ(twin.out.substr(0, first_end), row.first_line);
    // One more line, indented, that says where and why.
    const std::string second = first_end == std::string::npos ? "" : twin.out.substr(first_end + 1);
    EXPECT_NE(second.find(row.why), std::string::npos) << second;
    EXPECT_EQ(std::count(twin.out.begin(), twin.out.end(), '\n'), 2) << twin.out;

    const std::size_t connections = collector.connection_count() - before;
    EXPECT_EQ(connections, row.connects ? 2u : 0u);
  }

  TestCollector collector;
  PrivateDirectory scratch;
  std::string open_dir;
  std::string other_dir;
  std::uint64_t impostor_started_at = 0;
};

const auto keep = [](AdapterOptions&) {};

TEST_F(RefusalTable, CommandLine) {
  const std::string missing = "refused at command line: MissingOption";
  const std::string unknown = "refused at command line: UnknownOption";
  const std::vector<Row> rows = {
      {"no arguments", keep, [](auto& a) { a.clear(); }, kCodexStop, missing, "is missing"},
      {"name and value joined", keep,
       [](auto& a) {
         a[0] = "--agent=codex";
         a.erase(a.begin() + 1);
       },
       kCodexStop, unknown, "argument 1 (--agent=codex) is not one of the six options"},
      {"name in other case", keep, [](auto& a) { a[0] = "--Agent"; }, kCodexStop, unknown, "(--Agent)"},
      {"single dash", keep, [](auto& a) { a[0] = "-agent"; }, kCodexStop, unknown, "(-agent)"},
      {"repeated with equal value", keep,
       [](auto& a) {
         a.insert(a.end(), {"--agent", "codex"});
       },
       kCodexStop, "refused at command line: RepeatedOption", "--agent"},
      {"last option without value", keep, [](auto& a) { a.pop_back(); }, kCodexStop,
       "refused at command line: MissingValue", "--event"},
      {"five options", keep, [](auto& a) { a.erase(a.begin(), a.begin() + 2); }, kCodexStop, missing,
       "--agent is missing"},
      {"one argument more", keep, [](auto& a) { a.push_back("extra"); }, kCodexStop, unknown, "(extra)"},
      {"value of 4097 bytes", keep, [](auto& a) { a[5] = std::string(4097, 'i'); }, kCodexStop,
       "refused at command line: ValueTooLong", "--installation"},
      {"value not UTF-8", keep, [](auto& a) { a[5] = "inst\xff"; }, kCodexStop,
       "refused at command line: ValueNotUtf8", "--installation"},
  };
  for (const Row& row : rows) expect_refused(row);
}

TEST_F(RefusalTable, PayloadIntake) {
  std::string over_limit = kCodexStop;
  over_limit.resize(1048577, ' ');
  const std::string not_json = "refused at payload intake: NotJson";
  const std::vector<Row> rows = {
      {"empty input", keep, {}, "", not_json, "JSON Empty at byte 0"},
      {"only blanks", keep, {}, " \t\r\n ", not_json, "JSON Empty at byte 5"},
      {"not JSON", keep, {}, "{\"session_id\":", not_json, "JSON Syntax at byte 14 (line 1, column 15)"},
      {"top-level array",
       keep,
       {},
       "[]",
       "refused at payload intake: NotObject",
       "the payload is an array, not an object"},
      {"null", keep, {}, "null", "refused at payload intake: NotObject", "the payload is null"},
      {"second value", keep, {}, "{}{}", not_json, "at byte 2"},
      {"form feed after the object", keep, {}, "{}\f", not_json, "at byte 2"},
      {"one byte over 1 MiB", keep, {}, over_limit, "refused at payload intake: TooLarge", "1048576"},
      {"opencode type differs in case",
       [](auto& o) {
         o.agent = "opencode";
         o.agent_version = pins::kOpenCode;
         o.event = "session.idle";
       },
       {},
       R"({"type":"Session.idle","properties":null})",
       "refused at payload intake: EventMismatch",
       "the payload's \"type\" is not the --event value session.idle"},
  };
  for (const Row& row : rows) expect_refused(row);
}

TEST_F(RefusalTable, Normalisation) {
  const std::string invalid_id = "refused at normalisation: InvalidIdentifier";
  const std::string invalid_event = "refused at normalisation: InvalidEvent";
  const auto kimi = [](AdapterOptions& o) {
    o.agent = "kimi-code";
    o.agent_version = pins::kKimiCode;
  };
  const auto opencode_status = [](AdapterOptions& o) {
    o.agent = "opencode";
    o.agent_version = pins::kOpenCode;
    o.event = "session.status";
  };
  const std::vector<Row> rows = {
      {"unsupported version",
       [](auto& o) { o.agent_version = "0.166.1"; },
       {},
       kCodexStop,
       "refused at normalisation: UnsupportedAgent",
       "codex is supported at version " + pins::kCodex + " only, not at 0.166.1"},
      {"event string as agent",
       [](auto& o) { o.agent = "open-code"; },
       {},
       kCodexStop,
       "refused at normalisation: UnsupportedAgent",
       "--agent open-code is not a supported agent"},
      {"event the agent does not serve",
       [](auto& o) { o.event = "StopFailure"; },
       {},
       kCodexStop,
       invalid_event,
       "StopFailure is not served for codex"},
      {"event no agent has",
       [](auto& o) { o.event = "Stopp"; },
       {},
       kCodexStop,
       invalid_event,
       "hook_event_name (the --event value) is not the name of a hook event"},
      {"opencode status of no kind",
       opencode_status,
       {},
       R"({"type":"session.status","properties":{"status":{"type":"paused"}}})",
       invalid_event,
       "properties.status.type of session.status is missing or not busy, idle or retry"},
      {"opencode without properties",
       opencode_status,
       {},
       R"({"type":"session.status"})",
       invalid_event,
       "properties is missing"},
      {"identifier shaped like a key",
       keep,
       {},
       R"({"session_id":"sk-live42"})",
       invalid_id,
       "session_id begins like a credential (sk-)"},
      {"identifier shaped like a bearer token",
       keep,
       {},
       R"({"turn_id":"Bearer123"})",
       invalid_id,
       "turn_id begins like a credential (Bearer)"},
      {"identifier shaped like an AWS key id",
       keep,
       {},
       R"({"request_id":"AKIAABCDEFGHIJKLMNOP"})",
       invalid_id,
       "request_id begins like a credential (AKIA and 16 of A-Z0-9)"},
      {"identifier with a blank",
       keep,
       {},
       R"({"session_id":"c 1"})",
       invalid_id,
       "session_id holds a byte other than ASCII letters, digits, '-', '.', ':' and '_' (at byte 1)"},
      {"empty identifier", keep, {}, R"({"task_id":""})", invalid_id, "task_id is empty"},
      {"identifier of 129 bytes",
       keep,
       {},
       R"({"session_id":")" + std::string(129, 'a') + "\"}",
       invalid_id,
       "session_id is longer than 128 bytes (129)"},
      {"identifier of wrong type", keep, {}, R"({"session_id":5})", invalid_id, "session_id is not a string"},
      {"kimi turn id below zero",
       kimi,
       {},
       R"({"turn_id":-1})",
       invalid_id,
       "turn_id is neither a string nor an unsigned number"},
  };
  for (const Row& row : rows) expect_refused(row);
}

TEST_F(RefusalTable, ConnectionAndAfter) {
  const std::vector<Row> rows = {
      {"endpoint that does not exist",
       [this](auto& o) { o.endpoint = collector.directory() + "/absent.json"; },
       {},
       kCodexStop,
       "refused at collector connection: Io",
       "No such file or directory"},
      {"descriptor directory open to others",
       [this](auto& o) { o.endpoint = open_dir + "/endpoint.json"; },
       {},
       kCodexStop,
       "refused at collector connection: Unsafe",
       "descriptor: directory " + open_dir + " is readable by group (mode 0755)"},
      {"descriptor copied to another directory",
       [this](auto& o) { o.endpoint = scratch.file("copied.json"); },
       {},
       kCodexStop,
       "refused at collector connection: Untrusted",
       "descriptor: \"namespace\" does not match its directory"},
      {"peer is not the descriptor's owner",
       [this](auto& o) { o.endpoint = other_dir + "/endpoint.json"; },
       {},
       kCodexStop,
       "refused at collector connection: Untrusted",
       "peer: started_at differs: the descriptor says " + std::to_string(impostor_started_at) +
           ", the process at the socket has " + std::to_string(impostor_started_at - 1),
       true},
      {"revision not a number",
       [](auto& o) { o.revision = "1_000"; },
       {},
       kCodexStop,
       "refused at consent revision: Malformed",
       "--revision is not an unsigned decimal number",
       true},
      {"frame too large",
       [](auto& o) { o.installation = std::string(4096, '\x01'); },
       {},
       kCodexStop,
       "refused at frame send: TooLarge",
       "more than the frame limit of 16384",
       true},
  };
  for (const Row& row : rows) expect_refused(row);
  EXPECT_TRUE(collector.frames().empty());
}

TEST_F(RefusalTable, DeliveryIsReportedByTheTwinAndSilentFromTheAdapter) {
  AdapterOptions options;
  options.endpoint = collector.endpoint_path();
  const ChildOutcome adapter = run_program(HOOK_ADAPTER_PATH, options.command(), kCodexStop);
  EXPECT_TRUE(adapter.exited_quietly()) << describe(adapter);
  const ChildOutcome twin = run_program(HOOK_CHECK_PATH, options.command(), kCodexStop);
  EXPECT_TRUE(twin.exited) << describe(twin);
  EXPECT_EQ(twin.status, 0);
  EXPECT_EQ(twin.out, "delivered and acknowledged\n");
  ASSERT_TRUE(collector.wait_for_ended_connections(2));
  EXPECT_EQ(collector.frames(),
            std::vector<std::string>(2, codex_stop_envelope(collector.descriptor().collector_epoch)));
}

TEST(CheckTool, VersionListsEachSupportedAgentWithItsPinnedVersion) {
  const ChildOutcome outcome = run_child({HOOK_CHECK_PATH, "--version"}, ChildInput{});
  EXPECT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "claude-code " + pins::kClaudeCode + "\ncodex " + pins::kCodex + "\nopencode " +
                             pins::kOpenCode + "\nkimi-code " + pins::kKimiCode + "\n");
}

// The rehearsal doctor relies on: the same refusals, up to and including the
// frame's size, and on success a connection closed without a frame.
TEST(CheckTool, StopBeforeSendRefusesAsARunWouldAndOtherwiseSendsNothing) {
  PrivateDirectory dir;
  CollectorProcess collector(dir.file("collector"), dir.file("out.jsonl"), dir.file("err.txt"));
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  AdapterOptions valid;
  valid.endpoint = collector.endpoint_path();
  const struct {
    const char* name;
    std::string field;
    std::string value;
    std::string expected;  // the first line
    int status;
  } rows[] = {
      {"ready", "", "",
       "ready to send: every check up to the frame passed; stopped before sending, nothing sent", 0},
      {"wrong pin", "agent_version", "0.166.1", "refused at normalisation: UnsupportedAgent", 1},
      {"missing endpoint", "endpoint", dir.file("none.json"), "refused at collector connection: Io", 1},
      {"revision not a number", "revision", "1_000", "refused at consent revision: Malformed", 1},
      {"frame too large", "installation", std::string(4096, '\x01'), "refused at frame send: TooLarge", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdapterOptions options = valid;
    if (row.field == "agent_version") options.agent_version = row.value;
    if (row.field == "endpoint") options.endpoint = row.value;
    if (row.field == "revision") options.revision = row.value;
    if (row.field == "installation") options.installation = row.value;
    std::vector<std::string> command = options.command();
    command[0] = HOOK_CHECK_PATH;
    command.insert(command.begin() + 1, "--stop-before-send");
    ChildInput input;
    input.bytes = R"({"session_id":"s-1","turn_id":"t-1"})";
    const ChildOutcome outcome = run_child(command, input);
    EXPECT_EQ(outcome.status, row.status) << describe(outcome);
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), row.expected) << outcome.out;
  }
  EXPECT_EQ(collector.stop(), 0);
  EXPECT_TRUE(collector.output_lines().empty()) << "a rehearsal reached the collector's output";
}

}  // namespace
}  // namespace hook::testing
