// One hook-collector under many adapter processes at once.

#include <gtest/gtest.h>

#include <cstdio>

#include "collector/collector_process.h"
#include "collector/delivery_load.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

// Each pair is the number of adapters and how many of them run at once. The test's name quotes the
// first pair, 1000 and 50, so name and numbers must change together.
constexpr LoadScale kScale = scaled({1000, 50}, {100, 4});
constexpr std::size_t kAdapters = kScale.adapters;
constexpr std::size_t kAtATime = kScale.at_a_time;

TEST(CollectorLoad, ThousandAdapterProcessesFiftyAtATimeAreEachDeliveredExactlyOnce) {
  if (kInstrumentedBuild) std::printf("[ load     ] sanitizer build: reduced scale\n");
  PrivateDirectory dir;
  CollectorProcess collector(dir.path(), dir.file("out.jsonl"), dir.file("err.txt"));
  const auto descriptor = collector.wait_until_published();
  // Ends the test on failure, because the envelope check below dereferences the descriptor for its
  // epoch.
  ASSERT_TRUE(descriptor) << collector.stderr_text();

  const LoadOutcome load =
      run_numbered_adapters(collector.endpoint_path(), 0, kAdapters, kAtATime, dir.path());
  EXPECT_EQ(load.exited_quietly, kAdapters);
  for (std::size_t i = 0; i < load.faults.size() && i < 10; ++i) ADD_FAILURE() << load.faults[i];

  // Every adapter has ended, and each acknowledgement follows the write of
  // its line, so the output is complete now.
  const auto lines = collector.output_lines();
  // The start 0 and the count must equal those given to run_numbered_adapters above, or the check
  // would look for other numbers than were sent.
  const auto faults = check_numbered_envelopes(lines, 0, kAdapters, descriptor->collector_epoch);
  // The message is evaluated only when the expectation fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
  // Has to come before stop(), after which the collector is meant to have ended.
  EXPECT_TRUE(collector.running()) << "the collector stayed up";

  std::printf("[ load     ] delivered %zu/%zu envelopes (%zu adapters %zu at a time) in %lld ms\n",
              lines.size(), kAdapters, kAdapters, kAtATime, static_cast<long long>(load.elapsed.count()));
  RecordProperty("delivered", static_cast<int>(lines.size()));
  RecordProperty("sent", static_cast<int>(kAdapters));
  RecordProperty("elapsed_ms", static_cast<int>(load.elapsed.count()));
  EXPECT_EQ(collector.stop(), 0);
}

}  // namespace
}  // namespace hook::testing
