#pragma once

// What install and uninstall do about codex's hook trust. Trust is never
// given without `install --trust`; then only the hooks install itself wrote
// (in its file, with exactly its command lines) are trusted, with the hashes
// codex reports. uninstall removes the trust entries of the hooks it removes,
// so that a later install at the same positions is not trusted unasked.

#include <string>
#include <vector>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

// Trusts the hooks `values` make for codex in `file`, as codex sees them from
// `directory`; the sentence to print on success.
Outcome<std::string> trust_installed_codex_hooks(const AgentWiring& wiring, const WiringValues& values,
                                                 const std::string& file, const std::string& directory);

// Before uninstall: the trust keys of our hooks in `files` (empty, with the
// reason in `note`, when codex cannot be asked).
std::vector<std::string> codex_trust_keys_of_ours(const std::vector<std::string>& files,
                                                  const std::string& directory, std::string& note);
// After uninstall: removes those entries.
Outcome<Done> forget_codex_trust(const std::vector<std::string>& keys);

}  // namespace hook::setup
