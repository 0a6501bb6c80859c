// The examples of docs/protocol.md, run against the real programs. The test
// reads the document's fenced blocks by their info strings, so an example
// that no longer matches what the adapter or hook-collector does fails here:
//   json descriptor ...   read by the adapter's own descriptor reader as the
//                         example collector; written, with a live
//                         hook-collector's directory and identity put in,
//                         beside that collector, and trusted by the adapter
//   sh command, json payload, json envelope, text frame
//                         the adapter started with that command line and
//                         payload sends exactly that envelope and prefix
//   json payload AGENT EVENT, then json event
//                         the event the adapter sends for it ("none": the
//                         collector is never contacted)
//   text limits           the limits the code holds

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector_process.h"
#include "e2e/adapter_harness.h"
#include "endpoint/collector_connection.h"
#include "endpoint/descriptor_loader.h"
#include "endpoint/endpoint_descriptor.h"
#include "event/agent_profile.h"
#include "event/native_identifier.h"
#include "run/watchdog.h"
#include "support/process.h"
#include "support/test_collector.h"
#include "wire/envelope.h"

namespace hook::testing {
namespace {

struct Block {
  std::string info;  // the fence's info string, e.g. "json payload codex Stop"
  std::string text;  // the lines between the fences, without the last line feed
};

std::vector<Block> document_blocks() {
  std::ifstream in(std::string(HOOK_SOURCE_DIR) + "/docs/protocol.md");
  EXPECT_TRUE(in) << "docs/protocol.md not found";
  std::vector<Block> blocks;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (!inside) blocks.push_back({line.substr(3), ""});
      if (inside && !blocks.back().text.empty()) blocks.back().text.pop_back();
      inside = !inside;
    } else if (inside) {
      blocks.back().text += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "a fence is not closed";
  return blocks;
}

// The blocks whose info string is `kind` or begins with `kind` and a blank.
std::vector<Block> blocks_of(std::string_view kind) {
  std::vector<Block> result;
  for (Block& block : document_blocks()) {
    if (block.info == kind || block.info.rfind(std::string(kind) + " ", 0) == 0) {
      result.push_back(std::move(block));
    }
  }
  return result;
}

// The one block whose info string is exactly `info`.
Block only_block(std::string_view info) {
  std::vector<Block> blocks;
  for (Block& block : document_blocks()) {
    if (block.info == info) blocks.push_back(std::move(block));
  }
  EXPECT_EQ(blocks.size(), 1u) << "blocks named " << info;
  return blocks.empty() ? Block{} : blocks.front();
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t\n", pos)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", pos), text.size());
    result.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return result;
}

// The example collector of the document.
constexpr std::string_view kExampleEpoch = "9f86d081884c7d659a2feaa0c55ad015";
constexpr std::string_view kExampleDirectory = "/Users/ana/.hook-collector";
constexpr std::uint32_t kExamplePid = 48213;
constexpr std::uint64_t kExampleStartedAt = 1765885501234567;
constexpr std::uint32_t kExampleUid = 501;

// Replaces each whole occurrence of `from` in `text`: one not continued by a
// letter or digit on either side, so "501" inside a longer number stays.
std::string replace_token(std::string text, std::string_view from, std::string_view to) {
  auto word_byte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    const std::size_t end = pos + from.size();
    const bool whole =
        (pos == 0 || !word_byte(text[pos - 1])) && (end == text.size() || !word_byte(text[end]));
    if (whole) {
      text.replace(pos, from.size(), to);
      pos += to.size();
    } else {
      pos = end;
    }
  }
  return text;
}

Result<endpoint::EndpointDescriptor, CollectorFailure> parse_descriptor(std::string text) {
  return endpoint::parse_endpoint_descriptor(std::span<char>(text.data(), text.size()));
}

TEST(ProtocolDocument, DescriptorExamplesDescribeTheExampleCollector) {
  const std::vector<Block> blocks = blocks_of("json descriptor");
  ASSERT_FALSE(blocks.empty());
  const endpoint::EndpointDescriptor expected{
      .schema_version = 1,
      .collector_epoch = std::string(kExampleEpoch),
      .namespace_digest = std::string(endpoint::directory_digest(kExampleDirectory).view()),
      .owner = {.pid = kExamplePid, .started_at = kExampleStartedAt},
      .owner_uid = kExampleUid,
      .socket_path = std::string(kExampleDirectory) + "/collector.sock",
  };
  for (const Block& block : blocks) {
    const auto descriptor = parse_descriptor(block.text);
    ASSERT_TRUE(descriptor.ok()) << block.info;
    EXPECT_EQ(descriptor.value(), expected) << block.info;
  }
}

TEST(ProtocolDocument, DescriptorExamplesForALiveCollectorAreTrusted) {
  PrivateDirectory base;
  CollectorProcess collector(base.file("c"), base.file("out.jsonl"), base.file("err.txt"));
  const auto live = collector.wait_until_published();
  ASSERT_TRUE(live) << collector.stderr_text();

  // What the document says of started_at on Linux, against what the real
  // collector publishes for itself.
  const std::string stat = read_file("/proc/" + std::to_string(collector.pid()) + "/stat");
  const std::vector<std::string> fields = words(stat.substr(stat.rfind(')') + 1));
  ASSERT_GT(fields.size(), 19u);
  std::uint64_t ticks = 0;
  const std::string& starttime = fields[19];  // field 22; fields[0] is field 3
  std::from_chars(starttime.data(), starttime.data() + starttime.size(), ticks);
  const auto ticks_per_second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  EXPECT_EQ(live->owner.started_at, ticks * 1'000'000 / ticks_per_second);

  AdapterOptions options;
  std::size_t delivered = 0;
  for (const Block& block : blocks_of("json descriptor")) {
    std::string text = block.text;
    text = replace_token(text, std::string(kExampleDirectory) + "/collector.sock", collector.socket_path());
    text = replace_token(text, endpoint::directory_digest(kExampleDirectory).view(), live->namespace_digest);
    text = replace_token(text, std::to_string(kExamplePid), std::to_string(live->owner.pid));
    text = replace_token(text, std::to_string(kExampleStartedAt), std::to_string(live->owner.started_at));
    text = replace_token(text, std::to_string(kExampleUid), std::to_string(::geteuid()));
    // Beside the collector's own descriptor: any file in its directory will do.
    options.endpoint = base.file("c/example.json");
    write_file(options.endpoint, text);

    const ChildOutcome outcome = run_adapter(options, R"({"session_id":"doc-1"})");
    EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
    const std::vector<std::string> lines = collector.output_lines();
    ASSERT_EQ(lines.size(), ++delivered) << block.info << " was not trusted:\n" << text;
    // The epoch is the example's: copied verbatim, whatever the collector chose.
    EXPECT_NE(lines.back().find(R"("collector_epoch":")" + std::string(kExampleEpoch) + "\""),
              std::string::npos)
        << lines.back();
  }
}

std::string_view pinned_version(std::string_view agent) {
  for (const event::AgentProfile* profile : event::kAgentProfiles) {
    if (profile->command_line_name == agent) return profile->pinned_version;
  }
  ADD_FAILURE() << "no agent " << agent;
  return {};
}

// "aa bb ..." as bytes.
std::string hex_bytes(std::string_view text) {
  std::string bytes;
  for (const std::string& word : words(text)) {
    unsigned value = 0;
    std::from_chars(word.data(), word.data() + word.size(), value, 16);
    bytes += static_cast<char>(value);
  }
  return bytes;
}

TEST(ProtocolDocument, EnvelopeExampleIsWhatTheAdapterSends) {
  TestCollector collector(CollectorOptions{.collector_epoch = std::string(kExampleEpoch)});
  // The command line as an agent's hook would run it; only the endpoint is
  // this collector's.
  std::vector<std::string> arguments;
  for (const std::string& word : words(only_block("sh command").text)) {
    if (word != "\\") arguments.push_back(word);
  }
  ASSERT_EQ(arguments.size(), 13u);
  EXPECT_EQ(arguments.front(), "hook-adapter");
  arguments.erase(arguments.begin());
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == "--endpoint") arguments[i + 1] = collector.endpoint_path();
  }
  ChildInput input;
  input.bytes = only_block("json payload").text;
  const ChildOutcome outcome = run_adapter(adapter_command(arguments), input);
  EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
  ASSERT_TRUE(collector.wait_for_ended_connections(1));

  const std::string envelope = only_block("json envelope").text;
  EXPECT_EQ(collector.frames(), std::vector<std::string>{envelope});
  const std::string frame_start = hex_bytes(only_block("text frame").text);
  ASSERT_FALSE(collector.received().empty());
  EXPECT_EQ(collector.received().front().substr(0, frame_start.size()), frame_start);
  EXPECT_EQ(frame_of(envelope).substr(0, frame_start.size()), frame_start);
}

TEST(ProtocolDocument, EventExamplesAreWhatTheAdapterSends) {
  TestCollector collector;
  const std::vector<Block> blocks = document_blocks();
  std::size_t examples = 0;
  std::size_t connections = 0;
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    const std::vector<std::string> info = words(blocks[i].info);
    if (info.size() != 4 || info[0] != "json" || info[1] != "payload") continue;
    const Block& expected = blocks[i + 1];
    ASSERT_EQ(expected.info, "json event") << "after " << blocks[i].info;
    ++examples;
    AdapterOptions options;
    options.agent = info[2];
    options.agent_version = std::string(pinned_version(info[2]));
    options.event = info[3];
    options.endpoint = collector.endpoint_path();
    const ChildOutcome outcome = run_adapter(options, blocks[i].text);
    EXPECT_TRUE(outcome.exited_quietly()) << blocks[i].info << ": " << describe(outcome);

    if (expected.text == "none") {
      EXPECT_EQ(collector.connection_count(), connections) << blocks[i].info;
      continue;
    }
    ASSERT_TRUE(collector.wait_for_ended_connections(++connections)) << blocks[i].info;
    const std::vector<std::string> frames = collector.frames();
    ASSERT_EQ(frames.size(), connections) << blocks[i].info;
    const std::string& envelope = frames.back();
    const std::size_t at = envelope.rfind(R"(,"event":)");
    ASSERT_NE(at, std::string::npos) << envelope;
    const std::size_t start = at + 9;
    EXPECT_EQ(envelope.substr(start, envelope.size() - start - 1), expected.text) << blocks[i].info;
  }
  EXPECT_GT(examples, 0u);
}

TEST(ProtocolDocument, LimitsAreTheCodes) {
  // The socket's time limits, as the connection step sets them.
  TestCollector collector;
  auto link = endpoint::connect_collector(collector.endpoint_path());
  ASSERT_TRUE(link.ok());
  auto limit_ms = [&](int option) {
    timeval value{};
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(link->socket.get(), SOL_SOCKET, option, &value, &length), 0);
    return static_cast<std::uint64_t>(value.tv_sec * 1000 + value.tv_usec / 1000);
  };
  const std::uint64_t receive_ms = limit_ms(SO_RCVTIMEO);
  EXPECT_EQ(limit_ms(SO_SNDTIMEO), receive_ms);

  const std::map<std::string, std::uint64_t> code = {
      {"frame text, bytes", wire::kFrameLimit},
      {"descriptor file, bytes", endpoint::kMaxDescriptorBytes},
      {"socket path, bytes", endpoint::kMaxSocketPathBytes},
      {"native identifier, bytes", event::kMaxNativeIdentifierBytes},
      {"each send and each receive, ms", receive_ms},
      {"whole run, ms", run::kRunDeadlineNanoseconds / 1'000'000},
  };
  std::map<std::string, std::uint64_t> documented;
  std::istringstream lines(only_block("text limits").text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t last_blank = line.find_last_of(' ');
    const std::size_t name_end = line.find_last_not_of(' ', last_blank);
    std::uint64_t value = 0;
    std::from_chars(line.data() + last_blank + 1, line.data() + line.size(), value);
    documented[line.substr(0, name_end + 1)] = value;
  }
  EXPECT_EQ(documented, code);
}

}  // namespace
}  // namespace hook::testing
