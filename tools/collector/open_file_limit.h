#pragma once

// The collector holds one descriptor per connection it serves, and macOS
// starts programs with a soft limit of 256 open files, below the collector's
// connection slots: past it, accept fails and waiting connections are lost.
// So the collector raises its own soft limit at start, as far as the hard
// limit allows, and serves no more connections than then fit.

#include <cstddef>
#include <cstdint>

namespace hook::collector {

// Descriptors held besides the connections: the standard streams, the
// listener, the stop pipe, the output file, and room to spare.
inline constexpr std::size_t kDescriptorsBesideConnections = 32;

// The connection slots that fit in `open_file_limit` descriptors, at most
// `slots` and at least one.
std::size_t slots_within(std::size_t slots, std::uint64_t open_file_limit);

// Raises the soft limit on open files to `slots` plus the descriptors beside
// them where it is lower (never above the hard limit, never lowering it), and
// gives the connection slots that fit in the limit then in force.
std::size_t fit_open_file_limit(std::size_t slots);

}  // namespace hook::collector
