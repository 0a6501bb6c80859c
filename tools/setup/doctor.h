#pragma once

// `doctor`: checks, per agent, everything between the agent starting a hook
// and the collector receiving the event, and says for each check what is
// wrong and how to fix it. The endpoint checks run the adapter's own loading,
// directory checks, connection and peer verification; the live check closes
// the connection without sending anything, so the collector records nothing.

#include <string>
#include <vector>

#include "setup/config_file.h"
#include "setup/wiring.h"

namespace hook::setup {

enum class CheckResult { Ok, Fail, Skipped };

struct Check {
  std::string agent;
  std::string name;
  CheckResult result;
  std::string detail;
  std::string fix;  // empty when there is nothing to do
};

// Checks `only` (every agent wired in `scope` when nullptr).
std::vector<Check> run_doctor(const AgentWiring* only, Scope scope);
bool any_failed(const std::vector<Check>& checks);
// One line per check: agent, check, result, detail and fix.
std::string format_checks(const std::vector<Check>& checks);

// What `--version` output names: the first word made of digits and dots
// (with at least one dot), a leading "v" dropped. Empty when none.
std::string version_in(std::string_view output);

}  // namespace hook::setup
