#pragma once

// `doctor`: checks, per agent, everything between the agent starting a hook
// and the collector receiving the event, and says for each check what is
// wrong and how to fix it. It reads every file the agent merges, asks codex
// itself whether our hooks are trusted, reads the installed agent's version,
// checks the endpoint with the adapter's own loading, directory checks,
// connection and peer verification, and rehearses one configured hook with
// the diagnostic twin, which stops before anything is sent: the collector
// records nothing.

#include <string>
#include <vector>

#include "setup/doctor_report.h"
#include "setup/wiring.h"

namespace hook::setup {

// Checks `only` (every agent with hooks of ours when nullptr). `twin` is the
// hook-adapter-check beside hook-adapter-setup.
std::vector<Check> run_doctor(const AgentWiring* only, const std::string& twin);

}  // namespace hook::setup
