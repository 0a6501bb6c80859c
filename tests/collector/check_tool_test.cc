// hook-adapter-check against a real hook-collector: it names the step and
// the reason of each refusal, and reports a delivery.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collector/collector_process.h"
#include "e2e/adapter_harness.h"
#include "endpoint/descriptor_writer.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

// Runs the check binary as a child process and compares its exit status and printed lines with the
// expected ones, first for real sends, then for rehearsals that stop before sending, and last for
// its version list. The first two tests share a pattern: start a collector, wait until its
// descriptor is published, run the table of cases against its endpoint, then look at what the
// collector wrote. Ordinary cases change one option of a valid set and put the check binary's path
// in place of the command's first element, while cases about the command line itself give raw
// arguments.
ChildOutcome run_check(const AdapterOptions& options, std::string payload) {
  std::vector<std::string> command = options.command();
  command[0] = HOOK_CHECK_PATH;
  ChildInput input;
  input.bytes = std::move(payload);
  return run_child(command, input);
}

// Acceptable to a codex run as it stands, so a case that uses it and is refused is refused for the
// option or argument it changed.
const std::string kPayload = R"({"session_id":"s-1","turn_id":"t-1"})";

TEST(CheckTool, NamesTheStepAndReasonOfEachRefusalAndReportsDelivery) {
  // Declared before the collector, so it is destroyed after it and the directory outlives the
  // process that uses it.
  PrivateDirectory dir;
  CollectorProcess collector(dir.file("collector"), dir.file("out.jsonl"), dir.file("err.txt"));
  const auto descriptor = collector.wait_until_published();
  ASSERT_TRUE(descriptor) << collector.stderr_text();

  // The same descriptor in a directory open to others.
  const std::string open_dir = dir.file("open");
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
  // mkdir applies the umask, chmod does not. Under a umask of 077 the directory would end up as
  // 0700, and the refusal expected for mode 0755 would not come.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  write_file(open_dir + "/endpoint.json", read_file(collector.endpoint_path()));
  // The same descriptor, unchanged, in another private directory.
  write_file(dir.file("copied.json"), read_file(collector.endpoint_path()));
  // A correct descriptor of its own directory naming the collector's socket,
  // but a start time one microsecond off: the process there is not its owner.
  const std::string other_dir = dir.file("other");
  // Closed to group and others, so this descriptor gets past the directory check that stops the
  // 0755 case and reaches the comparison with the peer.
  ASSERT_EQ(::mkdir(other_dir.c_str(), 0700), 0);
  auto impostor_here = endpoint::own_endpoint_descriptor(other_dir, descriptor->socket_path, "e");
  ASSERT_TRUE(impostor_here);
  impostor_here->owner = descriptor->owner;
  // Only the start time is off, so that is the difference the tool has to name. If the collector
  // started at 1000, the file says 1001, and the expected text subtracts one again to give 1000
  // for the process at the socket.
  impostor_here->owner.started_at += 1;
  write_file(other_dir + "/endpoint.json", endpoint::format_endpoint_descriptor(impostor_here.value()));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // empty: the options below
    AdapterOptions options;
    std::string payload;
    std::string expected;  // the first line: step and code
    std::string why;       // found in the second line: where and why
    int status;
  };
  AdapterOptions valid;
  valid.endpoint = collector.endpoint_path();
  // Each call changes its own copy, so cases cannot affect one another. The change must take its
  // parameter by reference, or the edit is lost.
  const auto with = [&](auto change) {
    AdapterOptions options = valid;
    change(options);
    return options;
  };
  // Two cases rest on arithmetic. The cut-off payload {"session_id": is 14 bytes long, so the
  // error lies at offset 14, just past its end, which is column 15 when counting from one. The
  // oversized installation is only 4096 bytes raw, but JSON has to escape the control character as
  // six bytes, giving 24576, above the limit of 16384; 4096 ordinary letters would not pass the
  // limit by themselves.
  const std::vector<Case> cases = {
      {"five options",
       {"--agent", "codex", "--agent-version", "0.166.0", "--installation", "i", "--revision", "1",
        "--endpoint", valid.endpoint},
       {},
       kPayload,
       "refused at command line: MissingOption",
       "--event is missing",
       1},
      {"option joined with =",
       {"--agent=codex"},
       {},
       kPayload,
       "refused at command line: UnknownOption",
       "argument 1 (--agent=codex) is not one of the six options",
       1},
      {"payload not JSON",
       {},
       valid,
       "{\"session_id\":",
       "refused at payload intake: NotJson",
       "JSON Syntax at byte 14 (line 1, column 15)",
       1},
      {"payload an array",
       {},
       valid,
       "[1]",
       "refused at payload intake: NotObject",
       "the payload is an array, not an object",
       1},
      {"unsupported version",
       {},
       with([](AdapterOptions& o) { o.agent_version = "0.166.1"; }),
       kPayload,
       "refused at normalisation: UnsupportedAgent",
       "codex is supported at version 0.166.0 only, not at 0.166.1",
       1},
      {"event not served for codex",
       {},
       with([](AdapterOptions& o) { o.event = "StopFailure"; }),
       kPayload,
       "refused at normalisation: InvalidEvent",
       "the event is not one the agent serves",
       1},
      {"credential-shaped session id",
       {},
       valid,
       R"({"session_id":"Bearer123"})",
       "refused at normalisation: InvalidIdentifier",
       "looks like a credential",
       1},
      {"descriptor directory open to others",
       {},
       with([&](AdapterOptions& o) { o.endpoint = open_dir + "/endpoint.json"; }),
       kPayload,
       "refused at collector connection: Unsafe",
       "descriptor: directory " + open_dir + " is readable by group (mode 0755)",
       1},
      {"descriptor copied to another directory",
       {},
       with([&](AdapterOptions& o) { o.endpoint = dir.file("copied.json"); }),
       kPayload,
       "refused at collector connection: Untrusted",
       "descriptor: \"namespace\" does not match its directory",
       1},
      {"peer is not the descriptor's owner",
       {},
       with([&](AdapterOptions& o) { o.endpoint = other_dir + "/endpoint.json"; }),
       kPayload,
       "refused at collector connection: Untrusted",
       "peer: started_at differs: the descriptor says " + std::to_string(impostor_here->owner.started_at) +
           ", the process at the socket has " + std::to_string(impostor_here->owner.started_at - 1),
       1},
      {"revision not a number",
       {},
       with([](AdapterOptions& o) { o.revision = "1_000"; }),
       kPayload,
       "refused at consent revision: Malformed",
       "--revision is not an unsigned decimal number",
       1},
      {"frame too large",
       {},
       with([](AdapterOptions& o) { o.installation = std::string(4096, '\x01'); }),
       kPayload,
       "refused at frame send: TooLarge",
       "more than the frame limit of 16384",
       1},
      {"delivered", {}, valid, kPayload, "delivered and acknowledged", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOutcome outcome;
    // An empty list selects the options, so a command line with no arguments at all cannot be
    // expressed as a case here.
    if (c.arguments.empty()) {
      outcome = run_check(c.options, c.payload);
    } else {
      std::vector<std::string> command = c.arguments;
      command.insert(command.begin(), HOOK_CHECK_PATH);
      ChildInput input;
      input.bytes = c.payload;
      outcome = run_child(command, input);
    }
    EXPECT_TRUE(outcome.exited) << describe(outcome);
    EXPECT_EQ(outcome.status, c.status) << describe(outcome);
    // Without a newline this is npos, and the substr below then takes the whole output as the
    // first line.
    const std::size_t first_end = outcome.out.find('\n');
    EXPECT_EQ(outcome.out.substr(0, first_end), c.expected);
    if (c.why.empty()) {
      // Compares the whole output, so a delivery that printed a second line would fail.
      EXPECT_EQ(outcome.out, c.expected + "\n");
    } else {
      // One more line, indented, that says where and why.
      const std::string second = first_end == std::string::npos ? "" : outcome.out.substr(first_end + 1);
      // With no newline in the output, second is empty; adding one to npos would wrap to 0 and
      // search the first line instead.
      EXPECT_NE(second.find(c.why), std::string::npos) << second;
      // Exactly two newlines: both lines must be terminated and nothing may follow them.
      EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2) << outcome.out;
    }
  }
  // Only the delivered run reached the collector's output.
  EXPECT_EQ(collector.output_lines().size(), 1u);
  // A clean exit here also shows that the refused attempts before it did not bring the collector
  // down.
  EXPECT_EQ(collector.stop(), 0);
}

// The rehearsal doctor relies on: the same refusals, up to and including the
// frame's size, and on success a connection closed without a frame.
TEST(CheckTool, StopBeforeSendRefusesAsARunWouldAndOtherwiseSendsNothing) {
  PrivateDirectory dir;
  CollectorProcess collector(dir.file("collector"), dir.file("out.jsonl"), dir.file("err.txt"));
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  AdapterOptions valid;
  valid.endpoint = collector.endpoint_path();
  // The field name picks the one option to replace. A name that matches none of the comparisons
  // below leaves the options valid, which the "ready" row uses on purpose; a misspelt name in
  // another row would show up as an unexpected success.
  const struct {
    const char* name;
    std::string field;
    std::string value;
    std::string expected;  // the first line
    int status;
  } rows[] = {
      {"ready", "", "", "ready to send: every check up to the frame passed; stopped before sending, nothing sent",
       0},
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
    // Goes directly after the program path, ahead of the options. It has to be inserted after
    // command[0] is replaced or at this offset, since the first element must remain the
    // executable.
    command.insert(command.begin() + 1, "--stop-before-send");
    ChildInput input;
    input.bytes = kPayload;
    const ChildOutcome outcome = run_child(command, input);
    EXPECT_EQ(outcome.status, row.status) << describe(outcome);
    // Only the first line is compared; the reason on the second line is covered by the test above.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), row.expected) << outcome.out;
  }
  EXPECT_EQ(collector.stop(), 0);
  // Read after the collector has stopped, so a frame still being handled could not be written once
  // the check had passed.
  EXPECT_TRUE(collector.output_lines().empty()) << "a rehearsal reached the collector's output";
}

TEST(CheckTool, VersionListsEachSupportedAgentWithItsPinnedVersion) {
  const ChildOutcome outcome = run_child({HOOK_CHECK_PATH, "--version"}, ChildInput{});
  EXPECT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, 0);
  // The whole text is compared, including the order of the agents and the final newline. Changing
  // a pin means changing this list and the cases above that name codex 0.166.0.
  EXPECT_EQ(outcome.out, "claude-code 2.1.318\ncodex 0.166.0\nopencode 1.19.5\nkimi-code 2.4.1\n");
}

}  // namespace
}  // namespace hook::testing
