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

struct LoadOutcome {
  std::size_t sent = 0;
  std::size_t exited_quietly = 0;  // exit status 0 (and `faults` holds anything printed)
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
