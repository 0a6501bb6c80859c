#pragma once

// Many adapter runs against one collector, for the load and fault tests:
// numbered events of all four agents, each run in its own adapter process,
// a fixed number at a time, and the check that the collector recorded every
// one of them exactly once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hook::testing {

// How many adapters a test starts and how many run at once. In the
// sanitizer build every adapter process spends most of 100 ms of CPU loading
// and starting its instrumented runtime, so fifty at once on two cores starve
// each other past the adapter's 250 ms deadline and events are lost by
// design; there the tests run at a scale such a build can carry, and the
// figures that count come from the other builds.
struct LoadScale {
  std::size_t adapters;
  std::size_t at_a_time;
};

#ifdef HOOK_INSTRUMENTED_BUILD
inline constexpr bool kInstrumentedBuild = true;
#else
inline constexpr bool kInstrumentedBuild = false;
#endif

constexpr LoadScale scaled(LoadScale full, LoadScale instrumented) {
  return kInstrumentedBuild ? instrumented : full;
}

struct LoadOutcome {
  std::size_t sent = 0;
  std::size_t exited_quietly = 0;   // exit status 0 (and `faults` holds anything printed)
  std::vector<std::string> faults;  // what went wrong with the others
  std::chrono::milliseconds elapsed{};
};

// Runs adapters for events first..first+count-1, `parallel` at a time, their
// payload files and output in `work_dir`. Event n is sent with --revision n
// and the native session id "load-n", so every envelope can be told apart.
LoadOutcome run_numbered_adapters(const std::string& endpoint_path, std::uint64_t first, std::size_t count,
                                  std::size_t parallel, const std::string& work_dir);

// Checks the collector's output lines against events first..first+count-1:
// each exactly once, each an envelope of the right agent, session id and
// collector epoch. Gives the faults found (empty: all delivered once).
std::vector<std::string> check_numbered_envelopes(const std::vector<std::string>& lines, std::uint64_t first,
                                                  std::size_t count, const std::string& collector_epoch);

}  // namespace hook::testing
