#pragma once

// The wiring rehearsed end to end: the options of a configured hook, handed
// to the hook-adapter-check that sits beside hook-adapter-setup (never the
// program the entry names: a project's file may come from a cloned
// repository), with a small synthetic payload of an event the agent serves.
// The twin runs with --stop-before-send: every check of a real run, up to the
// frame, and nothing sent; the collector sees a connection that closes
// without a frame.

#include <string>
#include <vector>

#include "setup/wiring.h"

namespace hook::setup {

struct TwinVerdict {
  bool ready = false;
  bool out_of_time = false;  // the twin's 250 ms ran out on every attempt: a busy machine, not a fault found
  std::string text;          // the twin's own words (first lines), or why it could not run
};

// `arguments` are the entry's words, program first (the program is ignored).
TwinVerdict rehearse(const std::string& twin, const AgentWiring& wiring,
                     const std::vector<std::string>& arguments);

}  // namespace hook::setup
