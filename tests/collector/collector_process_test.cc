// hook-collector as a program: what it publishes, whom it refuses, how it
// ends, and how it replaces what a killed predecessor left behind.

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "collector/collector_process.h"
#include "collector/delivery_load.h"
#include "collector/frame_client.h"
#include "e2e/adapter_harness.h"
#include "endpoint/collector_connection.h"
#include "endpoint/platform.h"
#include "support/test_collector.h"
#include "wire/envelope.h"

namespace hook::testing {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

bool is_lowercase_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string envelope_with(const std::string& installation) {
  return R"({"schema_version":1,"collector_epoch":"e","installation_id":")" + installation +
         R"(","consent_revision":1,"agent_id":"codex","agent_version":"0.166.0",)"
         R"("event":{"adapter_version":"0.166.0","agent":"codex","kind":"stop_candidate","schema_version":1}})";
}

TEST(CollectorProcess, PublishesADescriptorThatTheAdaptersChecksTrust) {
  PrivateDirectory base;
  const std::string dir = base.file("collector");  // created by the collector
  CollectorProcess collector(dir, base.file("out.jsonl"), base.file("err.txt"));
  const auto descriptor = collector.wait_until_published();
  ASSERT_TRUE(descriptor) << collector.stderr_text();

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(collector.endpoint_path()), 0600u);
  EXPECT_EQ(descriptor->schema_version, 1u);
  EXPECT_EQ(descriptor->collector_epoch.size(), 32u);
  EXPECT_TRUE(is_lowercase_hex(descriptor->collector_epoch));
  EXPECT_EQ(descriptor->namespace_digest, endpoint::directory_digest(canonical(dir)).view());
  EXPECT_EQ(descriptor->owner.pid, static_cast<std::uint32_t>(collector.pid()));
  const auto started_at = endpoint::process_started_at(static_cast<std::uint32_t>(collector.pid()));
  ASSERT_TRUE(started_at);
  EXPECT_EQ(descriptor->owner.started_at, started_at.value());
  EXPECT_EQ(descriptor->owner_uid, ::geteuid());
  EXPECT_EQ(descriptor->socket_path, canonical(dir) + "/collector.sock");

  // The adapter's own code trusts it: every descriptor, directory and peer test passes.
  auto link = endpoint::connect_collector(collector.endpoint_path());
  ASSERT_TRUE(link) << to_string(link.error());
  EXPECT_EQ(link->descriptor, *descriptor);
  link->socket.reset();

  // Another start gives another epoch.
  ASSERT_EQ(collector.stop(), 0);
  CollectorProcess second(dir, base.file("out2.jsonl"), base.file("err2.txt"));
  const auto next = second.wait_until_published();
  ASSERT_TRUE(next);
  EXPECT_NE(next->collector_epoch, descriptor->collector_epoch);
}

TEST(CollectorProcess, StopSignalRemovesDescriptorAndSocketAndExitsZero) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    PrivateDirectory dir;
    CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"));
    ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
    ASSERT_TRUE(exists(collector.socket_path()));
    EXPECT_EQ(collector.stop(signal), 0);
    EXPECT_FALSE(exists(collector.endpoint_path()));
    EXPECT_FALSE(exists(collector.socket_path()));
    EXPECT_NE(collector.stderr_text().find("hook-collector: stopped;"), std::string::npos)
        << collector.stderr_text();
  }
}

TEST(CollectorProcess, WritesEachEnvelopeAsOneLineToOutputFileOrStandardOutput) {
  for (const auto output : {CollectorProcess::Output::OptionFile, CollectorProcess::Output::StandardOutput}) {
    PrivateDirectory dir;
    CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"), output);
    ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
    for (const char* installation : {"first", "second \\u00e9\\n"}) {
      FrameClient client(collector.socket_path());
      EXPECT_TRUE(client.deliver(envelope_with(installation)));
    }
    EXPECT_EQ(collector.stop(), 0);
    EXPECT_EQ(read_file(dir.file("out.jsonl")),
              envelope_with("first") + "\n" + envelope_with("second \\u00e9\\n") + "\n");
  }
}

TEST(CollectorProcess, RefusesADirectoryThatIsNotPrivate) {
  PrivateDirectory base;
  const std::string open_dir = base.file("open");
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  const std::string link = base.file("link");
  ASSERT_EQ(::symlink(base.path().c_str(), link.c_str()), 0);
  const std::string file = base.file("file");
  write_file(file, "");

  for (const std::string& dir : {open_dir, link, file, base.file("missing/collector")}) {
    SCOPED_TRACE(dir);
    CollectorProcess collector(dir, base.file("out.jsonl"), base.file("err.txt"));
    EXPECT_EQ(collector.wait_for_exit(), 1);
    EXPECT_NE(collector.stderr_text().find("hook-collector: "), std::string::npos);
    EXPECT_FALSE(exists(dir + "/endpoint.json"));
    EXPECT_FALSE(exists(dir + "/collector.sock"));
  }
  EXPECT_EQ(mode_of(open_dir), 0755u) << "an existing directory's mode is left alone";
}

TEST(CollectorProcess, SecondCollectorOnTheSameDirectoryIsRefused) {
  PrivateDirectory dir;
  CollectorProcess first(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"));
  const auto descriptor = first.wait_until_published();
  ASSERT_TRUE(descriptor);
  CollectorProcess second(dir.path(), dir.file("out2.jsonl"), dir.file("err2.txt"));
  EXPECT_EQ(second.wait_for_exit(), 1);
  EXPECT_NE(second.stderr_text().find("another collector is running in this directory"), std::string::npos)
      << second.stderr_text();

  // The first one is untouched, still trusted and still serving.
  auto link = endpoint::connect_collector(first.endpoint_path());
  ASSERT_TRUE(link) << to_string(link.error());
  EXPECT_EQ(link->descriptor, *descriptor);
  FrameClient client(first.socket_path());
  EXPECT_TRUE(client.deliver(envelope_with("still")));
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(first.output_lines(), std::vector<std::string>{envelope_with("still")});
}

// The benchmark fast path: real adapters still find, trust and deliver to
// the collector, every complete frame is answered unchecked (a malformed one
// too), one cut short is not, and the stop summary counts what was answered,
// so a benchmark can prove each of its runs was delivered.
TEST(CollectorProcess, DevNullOutputAcknowledgesCompleteFramesUncheckedAndCountsThem) {
  PrivateDirectory dir;
  CollectorProcess collector(dir.path(), "/dev/null", dir.file("err.txt"));
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  EXPECT_EQ(mode_of(collector.socket_path()), 0600u);

  constexpr std::size_t kAdapters = 8;
  const LoadOutcome load = run_numbered_adapters(collector.endpoint_path(), 0, kAdapters, 2, dir.path());
  EXPECT_EQ(load.exited_quietly, kAdapters);
  for (const std::string& fault : load.faults) ADD_FAILURE() << fault;

  FrameClient malformed(collector.socket_path());
  EXPECT_TRUE(malformed.deliver("{\"not\": json"));
  FrameClient cut(collector.socket_path());
  ASSERT_TRUE(cut.send(frame_of(codex_stop_envelope()).substr(0, 30)));
  ASSERT_TRUE(cut.finish_sending());
  EXPECT_TRUE(cut.closed_without_answer());

  EXPECT_EQ(collector.stop(), 0);
  const std::string err = collector.stderr_text();
  EXPECT_NE(err.find("frames acknowledged unchecked, nothing recorded"), std::string::npos) << err;
  EXPECT_NE(err.find("hook-collector: stopped; 9 frames acknowledged unchecked"), std::string::npos) << err;
  EXPECT_NE(err.find(" 10 connections; dropped: 0 oversized lengths, 1 cut short,"), std::string::npos)
      << err;
  EXPECT_FALSE(exists(collector.endpoint_path()));
}

// A last line without its line feed (a write cut short by a crash) was never
// acknowledged: a starting collector cuts it off and says so, and the next
// envelope is a line of its own. An unterminated end longer than any
// envelope is not a record; the collector leaves the file alone and refuses
// to start rather than append to it.
TEST(CollectorProcess, CutsOffAnUnterminatedLastLineAtStart) {
  PrivateDirectory dir;
  const std::string output = dir.file("out.jsonl");
  const std::string whole = envelope_with("first") + "\n";
  write_file(output, whole + envelope_with("half").substr(0, 40));
  CollectorProcess collector(dir.path(), output, dir.file("err.txt"));
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  EXPECT_NE(collector.stderr_text().find("hook-collector: cut off the unterminated last line of " + output +
                                         " (40 bytes)"),
            std::string::npos)
      << collector.stderr_text();
  FrameClient client(collector.socket_path());
  EXPECT_TRUE(client.deliver(envelope_with("next")));
  EXPECT_EQ(collector.stop(), 0);
  EXPECT_EQ(read_file(output), whole + envelope_with("next") + "\n");

  const std::string foreign = whole + std::string(wire::kFrameLimit + 1, 'x');
  write_file(output, foreign);
  CollectorProcess refused(dir.path(), output, dir.file("err2.txt"));
  EXPECT_EQ(refused.wait_for_exit(), 1);
  EXPECT_NE(refused.stderr_text().find("longer than any envelope"), std::string::npos)
      << refused.stderr_text();
  EXPECT_EQ(read_file(output), foreign);
}

// --ack-delay: the envelope is recorded at once and its acknowledgement sent
// only after the delay, while other connections are served meanwhile.
TEST(CollectorProcess, AckDelayHoldsBackEachAcknowledgementButNotTheOthers) {
  PrivateDirectory dir;
  CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"),
                             CollectorProcess::Output::OptionFile, {"--ack-delay", "1000"});
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  FrameClient first(collector.socket_path());
  ASSERT_TRUE(first.send(frame_of(envelope_with("first"))));
  FrameClient second(collector.socket_path());
  ASSERT_TRUE(second.send(frame_of(envelope_with("second"))));
  const auto recorded = [&] { return collector.output_lines().size() == 2; };
  for (int i = 0; i < 500 && !recorded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(recorded()) << "both recorded while the first still waits";
  EXPECT_TRUE(first.still_waiting());
  EXPECT_TRUE(first.answered());
  EXPECT_TRUE(second.answered());
  EXPECT_EQ(collector.stop(), 0);
  EXPECT_NE(collector.stderr_text().find("2 envelopes recorded (2 acknowledged)"), std::string::npos)
      << collector.stderr_text();
}

// Only that exact path turns recording off: another device, or /dev/null
// named another way, is an output file like any other and refused.
TEST(CollectorProcess, OtherDevicesAsOutputAreStillRefused) {
  for (const char* output : {"/dev/zero", "//dev/null", "/dev/./null"}) {
    SCOPED_TRACE(output);
    PrivateDirectory dir;
    CollectorProcess collector(dir.path(), output, dir.file("err.txt"));
    EXPECT_EQ(collector.wait_for_exit(), 1);
    EXPECT_NE(collector.stderr_text().find("not a regular file"), std::string::npos)
        << collector.stderr_text();
    EXPECT_FALSE(exists(collector.endpoint_path()));
  }
}

}  // namespace
}  // namespace hook::testing
