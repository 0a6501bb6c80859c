// hook-collector guarding what it owns: the output file it appends to, its
// directory against a second collector, its socket against other users and
// greedy clients, and its descriptors against other processes.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "collector/delivery_load.h"
#include "collector/frame_client.h"
#include "collector/guard_helpers.h"
#include "e2e/adapter_harness.h"
#include "endpoint/collector_connection.h"
#include "support/foreign_listener.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

const std::string kEnvelope =
    R"({"schema_version":1,"collector_epoch":"e","installation_id":"i","consent_revision":3,)"
    R"("agent_id":"codex","agent_version":"0.166.0","event":{"kind":"tool_started"}})";

// --output names a file another user may have planted: each is refused with
// its reason, the planted thing is left as it was, and the collector leaves
// nothing in its directory.
TEST(CollectorGuard, OutputFileMustBeAPrivateRegularFileOfOurs) {
  struct Case {
    const char* name;
    std::function<void(const std::string& output, const PrivateDirectory& base)> plant;
    const char* reason;  // nullptr: accepted
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"missing: created 0600 even under umask 000", [](const std::string&, const PrivateDirectory&) {},
       nullptr},
      {"an existing private file of ours",
       [](const std::string& output, const PrivateDirectory&) { write_file(output, "earlier\n", 0600); },
       nullptr},
      {"symbolic link to another file of ours",
       [](const std::string& output, const PrivateDirectory& base) {
         write_file(base.file("victim"), "precious\n", 0600);
         ASSERT_EQ(::symlink(base.file("victim").c_str(), output.c_str()), 0);
       },
       "symbolic link"},
      {"dangling symbolic link",
       [](const std::string& output, const PrivateDirectory& base) {
         ASSERT_EQ(::symlink(base.file("nowhere").c_str(), output.c_str()), 0);
       },
       "symbolic link"},
      {"readable by others",
       [](const std::string& output, const PrivateDirectory&) { write_file(output, "", 0644); },
       "group or others"},
      {"writable by the group",
       [](const std::string& output, const PrivateDirectory&) { write_file(output, "", 0620); },
       "group or others"},
      {"a FIFO",
       [](const std::string& output, const PrivateDirectory&) {
         ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a directory",
       [](const std::string& output, const PrivateDirectory&) {
         ASSERT_EQ(::mkdir(output.c_str(), 0700), 0);
       },
       "not a regular file"},
      {"a second name of another file",
       [](const std::string& output, const PrivateDirectory& base) {
         write_file(base.file("victim"), "precious\n", 0600);
         ASSERT_EQ(::link(base.file("victim").c_str(), output.c_str()), 0);
       },
       "hard link"},
      {"a file of another user",
       [](const std::string& output, const PrivateDirectory&) {
         write_file(output, "", 0600);
         ASSERT_EQ(::chown(output.c_str(), kNobody, kNobody), 0);
       },
       "another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // another user's file needs root to make
    PrivateDirectory base;
    const std::string dir = base.file("collector");
    const std::string output = base.file("out.jsonl");
    c.plant(output, base);
    const struct stat planted = status_of(output);

    const mode_t saved_umask = ::umask(0);
    CollectorProcess collector(dir, output, base.file("err.txt"));
    ::umask(saved_umask);
    if (c.reason == nullptr) {
      ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
      FrameClient client(collector.socket_path());
      EXPECT_TRUE(client.deliver(kEnvelope));
      EXPECT_EQ(collector.stop(), 0);
      const struct stat written = status_of(output);
      EXPECT_TRUE(S_ISREG(written.st_mode));
      EXPECT_EQ(written.st_mode & 07777, 0600u);
      const std::string before = planted.st_size > 0 ? "earlier\n" : "";
      EXPECT_EQ(read_file(output), before + kEnvelope + "\n");
      continue;
    }
    EXPECT_EQ(collector.wait_for_exit(), 1);
    EXPECT_NE(collector.stderr_text().find(c.reason), std::string::npos) << collector.stderr_text();
    EXPECT_TRUE(entries_of(dir).empty()) << "left behind: " << entries_of(dir).size() << " files";
    const struct stat after = status_of(output);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_size, planted.st_size);
    if (::access(base.file("victim").c_str(), F_OK) == 0) {
      EXPECT_EQ(read_file(base.file("victim")), "precious\n");
    }
  }
}

// A collector whose directory is locked by another refuses at once and
// touches nothing there, not even the files the holder would remove.
TEST(CollectorGuard, HeldDirectoryLockRefusesTheStart) {
  PrivateDirectory dir;
  write_file(dir.file("endpoint.json"), "{}", 0600);  // the holder's, as far as we know
  const UniqueFd lock(::open(dir.file("collector.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

  PrivateDirectory elsewhere;
  CollectorProcess collector(dir.path(), elsewhere.file("out.jsonl"), elsewhere.file("err.txt"));
  EXPECT_EQ(collector.wait_for_exit(), 1);
  EXPECT_NE(collector.stderr_text().find("another collector is running in this directory"), std::string::npos)
      << collector.stderr_text();
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"collector.lock", "endpoint.json"}));
  EXPECT_EQ(read_file(dir.file("endpoint.json")), "{}");
  EXPECT_NE(::access(elsewhere.file("out.jsonl").c_str(), F_OK), 0) << "no output file was created";
}

// Two collectors started together on one directory, many times: exactly one
// runs and is trusted, the other refuses, and stopping the one that runs
// leaves the directory empty.
TEST(CollectorGuard, OfTwoCollectorsStartedTogetherExactlyOneRuns) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    PrivateDirectory dir;
    PrivateDirectory logs;
    CollectorProcess first(dir.path(), logs.file("out1"), logs.file("err1"));
    CollectorProcess second(dir.path(), logs.file("out2"), logs.file("err2"));
    const auto first_descriptor = first.wait_until_published();
    const auto second_descriptor = second.wait_until_published();
    ASSERT_NE(first_descriptor.has_value(), second_descriptor.has_value())
        << first.stderr_text() << second.stderr_text();
    CollectorProcess& winner = first_descriptor ? first : second;
    CollectorProcess& loser = first_descriptor ? second : first;
    EXPECT_EQ(loser.wait_for_exit(), 1) << loser.stderr_text();
    auto link = endpoint::connect_collector(winner.endpoint_path());
    ASSERT_TRUE(link) << to_string(link.error());
    EXPECT_EQ(link->descriptor.owner.pid, static_cast<std::uint32_t>(winner.pid()));
    link->socket.reset();
    FrameClient client(winner.socket_path());
    EXPECT_TRUE(client.deliver(kEnvelope));
    EXPECT_EQ(winner.stop(), 0);
    EXPECT_TRUE(entries_of(dir.path()).empty()) << entries_of(dir.path()).front();
  }
}

// The socket is only for our own user: created 0600 whatever the umask, and
// a client of another user that still reaches it (a directory and socket
// whose modes were loosened afterwards) is closed without an answer.
TEST(CollectorGuard, SocketIsPrivateAndAnotherUsersClientIsNotServed) {
  PrivateDirectory dir;
  const mode_t saved_umask = ::umask(0);
  CollectorProcess collector(dir.file("c"), dir.file("out.jsonl"), dir.file("err.txt"));
  ::umask(saved_umask);
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  EXPECT_EQ(status_of(collector.socket_path()).st_mode & 07777, 0600u);

  if (!ForeignListener::can_switch_user()) GTEST_SKIP() << "a client of another user needs root";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.file("c").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(collector.socket_path().c_str(), 0666), 0);
  const std::string socket_path = collector.socket_path();
  const std::string frame = frame_of(kEnvelope);
  constexpr int kNotConnected = 2, kAnswered = 3, kClosedUnanswered = 0;
  const int outcome = as_nobody([&] {
    FrameClient client(socket_path);
    if (!client.connected()) return kNotConnected;
    (void)client.send(frame);
    return client.closed_without_answer() ? kClosedUnanswered : kAnswered;
  });
  EXPECT_EQ(outcome, kClosedUnanswered) << "2: could not connect, 3: answered";
  FrameClient own(socket_path);
  EXPECT_TRUE(own.deliver(kEnvelope));
  EXPECT_EQ(collector.stop(), 0);
  EXPECT_EQ(collector.output_lines(), std::vector<std::string>{kEnvelope}) << "only our own user's envelope";
  EXPECT_NE(collector.stderr_text().find(" 1 of another user"), std::string::npos) << collector.stderr_text();
}

// A client of the same user holds more connections than the collector has
// slots and keeps each one busy with a `{}` frame every 0.3 s (opening a new
// one whenever the collector closes one); the adapters started meanwhile are
// all still served.
TEST(CollectorGuard, GreedyClientHoldingEverySlotDoesNotStarveAdapters) {
  const LoadScale scale = scaled({50, 10}, {20, 2});
  PrivateDirectory dir;
  CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"));
  const auto descriptor = collector.wait_until_published();
  ASSERT_TRUE(descriptor) << collector.stderr_text();

  constexpr std::size_t kHeld = 600;  // more than the collector's 512 slots
  std::atomic<bool> done{false};
  std::thread greedy([&] {
    const std::string empty_object = frame_of("{}");
    std::vector<FrameClient> held;
    for (std::size_t i = 0; i < kHeld; ++i) held.emplace_back(descriptor->socket_path);
    while (!done) {
      for (FrameClient& client : held) {
        if (!client.send(empty_object)) client = FrameClient(descriptor->socket_path);
      }
      for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(300ms);  // every slot taken before the first adapter starts
  const LoadOutcome load =
      run_numbered_adapters(collector.endpoint_path(), 0, scale.adapters, scale.at_a_time, dir.path());
  done = true;
  greedy.join();

  EXPECT_EQ(load.exited_quietly, scale.adapters);
  for (std::size_t i = 0; i < load.faults.size() && i < 5; ++i) ADD_FAILURE() << load.faults[i];
  std::vector<std::string> lines = collector.output_lines();
  std::erase(lines, "{}");
  const auto faults = check_numbered_envelopes(lines, 0, scale.adapters, descriptor->collector_epoch);
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
  EXPECT_EQ(collector.stop(), 0);
  EXPECT_NE(collector.stderr_text().find(" evicted"), std::string::npos);
}

}  // namespace
}  // namespace hook::testing
