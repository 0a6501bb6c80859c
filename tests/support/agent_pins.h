#pragma once

// The version each agent is pinned to, as tests need it: read from the
// adapter's own profiles, so that moving an agent to a new version changes
// src/event/agent_profile.h and no test. What cannot read the profiles (the
// opencode plugin, the real-agent suite's lockfiles) is held equal to them
// by tests/facts/agent_facts_test.cc.

#include <string>

#include "event/agent_profile.h"

namespace hook::pins {

inline const std::string kClaudeCode(event::kClaudeCodeProfile.pinned_version);
inline const std::string kCodex(event::kCodexProfile.pinned_version);
inline const std::string kOpenCode(event::kOpenCodeProfile.pinned_version);
inline const std::string kKimiCode(event::kKimiCodeProfile.pinned_version);

}  // namespace hook::pins
