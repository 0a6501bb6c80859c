#pragma once

// Which version of each agent is installed. The version comes from the npm
// package's own package.json beside the program when there is one (no wait
// at all); otherwise the program is asked --version. Some agents take seconds
// to answer (kimi-code 2–3 s, opencode about 1 s), so every probe is started
// at once and all of them get the same 10 s.

#include <string>
#include <string_view>
#include <vector>

#include "setup/agent_program.h"
#include "setup/wiring.h"

namespace hook::setup {

struct InstalledVersion {
  AgentProgram program;  // path empty: not found
  std::string version;   // empty: could not be read
  std::string source;    // "package.json" or "--version"
};

// One answer per wiring, in the same order.
std::vector<InstalledVersion> installed_versions(const std::vector<const AgentWiring*>& wirings);

// What `--version` output names: the first word made of digits and dots
// (with at least one dot), a leading "v" dropped. Empty when none.
std::string version_in(std::string_view output);

}  // namespace hook::setup
