/*
 * Turns the process's open-file limit into a connection count, taken after the attempt to raise
 * it, so a refused raise is counted at the old limit.
 */
#include "collector/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace hook::collector {

std::size_t slots_within(std::size_t slots, std::uint64_t open_file_limit) {
  // The subtraction below is unsigned: a limit of 20 would wrap to a huge number and clamp to
  // `slots` instead of one.
  if (open_file_limit <= kDescriptorsBesideConnections) return 1;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(open_file_limit - kDescriptorsBesideConnections, 1, slots));
}

std::size_t fit_open_file_limit(std::size_t slots) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return slots;  // nothing known: as configured
  const rlim_t wanted = static_cast<rlim_t>(slots + kDescriptorsBesideConnections);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return slots;
  return slots_within(slots, limit.rlim_cur);
}

}  // namespace hook::collector
