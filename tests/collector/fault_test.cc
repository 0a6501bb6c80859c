// hook-collector under hostile clients and after being killed.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "collector/collector_process.h"
#include "collector/delivery_load.h"
#include "collector/frame_client.h"
#include "e2e/adapter_harness.h"
#include "endpoint/collector_connection.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// lstat looks at the name itself without following a link, and it works for a socket file, which
// could not be opened. Any failure counts as absent.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

const std::string kStopPayload = R"({"session_id":"s-1","turn_id":"t-1","hook_event_name":"Stop"})";

// Three client threads keep misusing the socket while the numbered adapters deliver through the
// same collector. The flag ends them after the load, and only then are the counters and recorded
// envelopes judged.
TEST(CollectorFaults, HostileClientsNeitherBlockNorDisturbDeliveries) {
  PrivateDirectory dir;
  CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"));
  const auto descriptor = collector.wait_until_published();
  ASSERT_TRUE(descriptor) << collector.stderr_text();

  std::atomic<bool> adapters_done{false};
  std::atomic<int> hostile_faults{0};
  std::atomic<int> oversized{0}, cut_short{0}, silent{0};
  std::atomic<long long> longest_silent_ms{0};
  const std::string socket_path = descriptor->socket_path;
  std::vector<std::thread> hostiles;
  // Lengths above 16384: the collector closes without a byte.
  hostiles.emplace_back([&] {
    // The explicit length of 4 is needed because the bytes include zeros, at which a plain C
    // string would end. The first prefix is 16385 in big-endian order, just one above the limit.
    const std::string prefixes[] = {std::string("\x00\x00\x40\x01", 4), std::string("\xFF\xFF\xFF\xFF", 4),
                                    std::string("\x00\x10\x00\x00", 4) + std::string(1000, '{')};
    for (int i = 0; !adapters_done; ++i) {
      FrameClient client(socket_path);
      (void)client.send(prefixes[i % 3]);
      // The check also paces the loop, as the next connection is opened only after this one has
      // been judged.
      if (!client.closed_without_answer()) ++hostile_faults;
      ++oversized;
      std::this_thread::sleep_for(1ms);
    }
  });
  // Short frames followed by a close.
  hostiles.emplace_back([&] {
    const std::string frame = frame_of(R"({"schema_version":1,"event":{}})");
    // The length sent runs from 1 to one less than the whole frame and then starts again, so it is
    // never empty and never complete. A frame of 35 bytes would be cut at 1 to 34.
    for (int i = 0; !adapters_done; ++i) {
      FrameClient client(socket_path);
      (void)client.send(
          std::string_view(frame).substr(0, static_cast<std::size_t>(i % (frame.size() - 1)) + 1));
      client.close();
      ++cut_short;
      std::this_thread::sleep_for(1ms);
    }
  });
  // Silent connections, twenty at a time, held until the collector drops them.
  hostiles.emplace_back([&] {
    while (!adapters_done) {
      std::vector<FrameClient> clients;
      for (int i = 0; i < 20; ++i) clients.emplace_back(socket_path);
      // Timing starts once all twenty are open and ends when the last has been judged, so it
      // measures the whole group.
      const auto opened = Clock::now();
      for (FrameClient& client : clients) {
        if (!client.closed_without_answer()) ++hostile_faults;
      }
      const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count();
      // Reading and storing are two separate steps, which is enough because this thread alone
      // writes the value.
      longest_silent_ms = std::max<long long>(longest_silent_ms, held);
      silent += 20;
    }
  });

  // The first pair, 200 adapters with 20 at once, is for ordinary builds; the second is for the
  // instrumented one.
  constexpr LoadScale kScale = scaled({200, 20}, {50, 4});
  constexpr std::size_t kAdapters = kScale.adapters;
  const LoadOutcome load =
      run_numbered_adapters(collector.endpoint_path(), 0, kAdapters, kScale.at_a_time, dir.path());
  // Set only after the last adapter has ended, so the clients are told to go on throughout the
  // load. The joins then make the counters final.
  adapters_done = true;
  for (std::thread& hostile : hostiles) hostile.join();

  EXPECT_EQ(load.exited_quietly, kAdapters);
  // At most ten are printed, so a broad failure does not flood the report.
  for (std::size_t i = 0; i < load.faults.size() && i < 10; ++i) ADD_FAILURE() << load.faults[i];
  const auto faults =
      check_numbered_envelopes(collector.output_lines(), 0, kAdapters, descriptor->collector_epoch);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
  EXPECT_EQ(hostile_faults, 0) << "a hostile connection got an answer";
  // Shows that at least one silent group completed; otherwise the time limit below would hold
  // without having been tested.
  EXPECT_GT(silent, 0);
  // Dropped at the collector's 1 s time limit; the bound only catches a
  // collector that never drops them (the clients give up after 10 s).
  EXPECT_LT(longest_silent_ms, 5000);
  // Asked before the stop, so a collector that had already died under the load is noticed here.
  EXPECT_TRUE(collector.running());
  std::printf(
      "[ faults   ] delivered %zu/%zu envelopes in %lld ms beside %d oversized, %d cut-short and %d silent "
      "connections (silent ones held %lld ms at most)\n",
      collector.output_lines().size(), kAdapters, static_cast<long long>(load.elapsed.count()),
      oversized.load(), cut_short.load(), silent.load(), longest_silent_ms.load());
  EXPECT_EQ(collector.stop(), 0);
  std::printf("[ faults   ] %s", collector.stderr_text().c_str());
}

// Both collectors use the same directory but separate output files, so each line can be credited
// to the process that wrote it.
TEST(CollectorFaults, KilledCollectorLeavesStaleFilesThatARestartReplaces) {
  PrivateDirectory dir;
  CollectorProcess killed(dir.path(), dir.file("killed.jsonl"), dir.file("killed-err.txt"));
  const auto stale = killed.wait_until_published();
  ASSERT_TRUE(stale);
  // SIGKILL cannot be caught, so the collector gets no chance to remove its files. The expected
  // result follows the shell convention: 128 + 9 = 137.
  EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
  // Without both leftovers the rest of the test would not exercise stale files, so their absence
  // ends it.
  ASSERT_TRUE(exists(killed.endpoint_path()));
  ASSERT_TRUE(exists(killed.socket_path()));

  // Nothing listens behind the stale descriptor: the adapter ends quietly.
  AdapterOptions options;
  options.endpoint = killed.endpoint_path();
  EXPECT_TRUE(run_adapter(options, kStopPayload).exited_quietly());
  // The connection is also tried directly, because the adapter's quiet exit looks the same whether
  // or not it delivered.
  EXPECT_FALSE(endpoint::connect_collector(killed.endpoint_path()));

  CollectorProcess restarted(dir.path(), dir.file("restarted.jsonl"), dir.file("restarted-err.txt"));
  const auto fresh = restarted.wait_until_published();
  ASSERT_TRUE(fresh) << restarted.stderr_text();
  // The epoch must change while the socket path stays, so the epoch is what tells the new
  // collector from the old one at the same place.
  EXPECT_NE(fresh->collector_epoch, stale->collector_epoch);
  EXPECT_EQ(fresh->socket_path, stale->socket_path);

  // Trusted again: the same command line now delivers.
  EXPECT_TRUE(run_adapter(options, kStopPayload).exited_quietly());
  const auto lines = restarted.output_lines();
  // Exactly one line: the event sent while nothing was listening must not turn up later. The check
  // is fatal because the first line is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("collector_epoch":")" + fresh->collector_epoch + "\""), std::string::npos)
      << lines[0];
  // The killed collector was never sent an event, so its file has to stay empty.
  EXPECT_TRUE(killed.output_lines().empty());
  EXPECT_EQ(restarted.stop(), 0);
}

}  // namespace
}  // namespace hook::testing
