/*
 * Carries out the trust steps of install and uninstall by asking a short-lived codex app-server.
 * trust_installed_codex_hooks lists the hooks, keeps those whose command words match what the
 * wiring generates, trusts the ones that are not yet trusted and lists again to confirm. Uninstall
 * needs two calls in order: codex_trust_keys_of_ours while the hooks are still configured, since
 * the keys come from codex's listing, then forget_codex_trust with those keys. A call that has
 * work to do starts its own server, which ends when the call returns.
 */
#include "setup/codex_trust_steps.h"

#include <algorithm>

#include "setup/agent_program.h"
#include "setup/codex_trust.h"

namespace hook::setup {
namespace {

Outcome<CodexAppServer> start_codex() {
  // The name must be one that find_wiring knows, because the result is dereferenced directly.
  const AgentProgram codex = find_agent_program(*find_wiring("codex"));
  if (codex.path.empty()) {
    return refuse(
        "codex was found neither on PATH nor where its installers put it (npm's global prefix, "
        "Homebrew)");
  }
  return CodexAppServer::start(codex.path);
}

// Compares lists of words and not raw text, so extra spaces between arguments do not matter, while
// a single different, missing or additional argument does.
bool made_by(const CodexHook& hook, const AgentWiring& wiring, const WiringValues& values) {
  const std::vector<std::string> words = shell_split(hook.command);
  const auto events = served_events(wiring);
  return std::any_of(events.begin(), events.end(),
                     [&](std::string_view event) { return words == hook_arguments(wiring, values, event); });
}

}  // namespace

Outcome<std::string> trust_installed_codex_hooks(const AgentWiring& wiring, const WiringValues& values,
                                                 const std::string& file, const std::string& directory) {
  auto server = start_codex();
  if (!server) return refuse(server.why());
  const auto listed = server->list_hooks(directory);
  if (!listed) return refuse(listed.why());
  std::vector<CodexHook> ours;
  std::size_t already = 0;
  for (const CodexHook& hook : our_codex_hooks(listed.value(), file)) {
    if (!made_by(hook, wiring, values)) continue;
    if (hook.trust_status == "trusted" || hook.trust_status == "managed") {
      ++already;
    } else {
      ours.push_back(hook);
    }
  }
  const std::size_t served = served_events(wiring).size();
  // All or nothing: with 5 served events, 3 hooks to trust and 2 already trusted go on, while a
  // total of 4 stops here before any hash is written.
  if (ours.size() + already != served) {
    return refuse("codex lists " + std::to_string(ours.size() + already) + " of the " +
                  std::to_string(served) + " hooks written to " + file +
                  " (a project's hooks load only in a trusted project); " + "nothing trusted");
  }
  // ours is empty when everything was trusted before; trust then returns without a request and the
  // check below still runs.
  if (auto trusted = server->trust(ours); !trusted) return refuse(trusted.why());
  // Read back: the hooks must now be trusted in codex's own eyes.
  const auto again = server->list_hooks(directory);
  if (!again) return refuse(again.why());
  std::size_t trusted_now = 0;
  for (const CodexHook& hook : our_codex_hooks(again.value(), file)) {
    if (made_by(hook, wiring, values) && (hook.trust_status == "trusted" || hook.trust_status == "managed"))
      ++trusted_now;
  }
  if (trusted_now != served) {
    return refuse("after recording the hashes codex still trusts only " + std::to_string(trusted_now) +
                  " of " + std::to_string(served) + " hooks");
  }
  return "codex: trusted the " + std::to_string(served) + " hook-adapter hooks with codex's own hashes (" +
         std::to_string(ours.size()) + " newly, " + std::to_string(already) +
         " already), recorded in codex's config.toml; no other hook was touched";
}

// An empty result can mean two things: with note filled in codex could not be asked, with note
// untouched there was nothing to remove.
std::vector<std::string> codex_trust_keys_of_ours(const std::vector<std::string>& files,
                                                  const std::string& directory, std::string& note) {
  if (files.empty()) return {};
  auto server = start_codex();
  if (!server) {
    note = server.why();
    return {};
  }
  const auto listed = server->list_hooks(directory);
  if (!listed) {
    note = listed.why();
    return {};
  }
  std::vector<std::string> keys;
  // Only trusted and modified hooks have an entry to remove.
  for (const std::string& file : files) {
    for (const CodexHook& hook : our_codex_hooks(listed.value(), file)) {
      if (hook.trust_status == "trusted" || hook.trust_status == "modified") keys.push_back(hook.key);
    }
  }
  return keys;
}

Outcome<Done> forget_codex_trust(const std::vector<std::string>& keys) {
  if (keys.empty()) return Done{};
  auto server = start_codex();
  if (!server) return refuse(server.why());
  return server->forget(keys);
}

}  // namespace hook::setup
