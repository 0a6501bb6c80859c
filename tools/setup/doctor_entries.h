#pragma once

// What doctor reads: our hooks in each file an agent merges, each file read
// under install's own rules (a regular file of yours, not too large, a link
// only to a file of yours inside your home), so that a FIFO, a link to
// /dev/zero or a huge file from a cloned repository is refused, not read.

#include <string>
#include <string_view>
#include <vector>

#include "setup/agent_layers.h"
#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

// One of our hooks as found in a file: the event it is registered for, the
// adapter's argument vector (program first) and where it was found.
struct Entry {
  std::string event;
  std::vector<std::string> arguments;
  std::string file;
};

struct LayerReading {
  Layer layer;
  bool exists = false;
  std::string refusal;         // why it could not be read; empty when it was
  std::vector<Entry> entries;  // ours
  bool plugin_current = true;  // opencode: the file is exactly what install writes
};

LayerReading read_layer(const AgentWiring& wiring, const Layer& layer);

// The value of the option `name` in an entry's arguments; empty when absent.
std::string option_value(const Entry& entry, std::string_view name);

}  // namespace hook::setup
