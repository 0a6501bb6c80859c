#pragma once

// Where an agent's program is, and which version it is. First on PATH, as
// the user's shell finds it; else where each agent's own installer puts it
// (claude-code's local install in ~/.claude/local, npm's global prefix,
// Homebrew), since a hook's agent need not be on the PATH setup runs with.
// The version comes from the npm package the program belongs to
// (package.json beside it): reading a file takes no time, while some agents
// need seconds to answer --version.

#include <string>
#include <vector>

#include "setup/wiring.h"

namespace hook::setup {

struct AgentProgram {
  std::string path;             // empty when none was found
  bool on_path = false;         // found through PATH (else in an installer's place)
  std::string package_version;  // from the package's own package.json; empty when none
};

// The places searched, in order, for `wiring`'s programs: PATH's entries,
// then the installers' own directories.
std::vector<std::string> program_directories(const AgentWiring& wiring);

AgentProgram find_agent_program(const AgentWiring& wiring);

// The version in the package.json of the npm package `package_name` that
// `program` belongs to: the nearest such file above its real location.
std::string package_version_of(const std::string& program, std::string_view package_name);

}  // namespace hook::setup
