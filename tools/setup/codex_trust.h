#pragma once

// codex runs a hook from a configuration file only once the user has trusted
// it, and skips a new or changed one without a word. The trust lives in the
// user's config.toml as [hooks.state."KEY"] trusted_hash = "sha256:...",
// where KEY names the file, the event and the hook's group and handler
// positions, and the hash covers the hook's definition. Rather than copy that
// hash, we ask codex itself through its app-server (JSON-RPC over stdio):
// "hooks/list" tells each hook's key, current hash and trust status, and
// "config/batchWrite" records or removes trust with codex's own writer,
// which keeps the rest of config.toml as it was.

#include <string>
#include <vector>

#include "setup/child_process.h"
#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

struct CodexHook {
  std::string key;
  std::string source_path;   // the file it is configured in
  std::string command;       // the command line, as codex runs it
  std::string current_hash;  // "sha256:..."
  std::string trust_status;  // "untrusted", "modified", "trusted" or "managed"
};

// The one step that trusts new or changed hooks, for messages.
inline constexpr const char* kCodexTrustStep =
    "start codex and choose \"Trust all and continue\" (or open /hooks and press t)";

// A running `codex app-server`.
class CodexAppServer {
 public:
  // Starts `codex` (its absolute path) and completes the handshake.
  static Outcome<CodexAppServer> start(const std::string& codex);
  CodexAppServer(CodexAppServer&&) = default;
  // Closes its input and lets it end by itself (it may still be writing).
  ~CodexAppServer();

  // Every hook codex loads for a session in `directory` (absolute); codex's
  // warnings about loading them (a layer with hooks in both files, say) go to
  // `warnings` when given.
  Outcome<std::vector<CodexHook>> list_hooks(const std::string& directory,
                                             std::vector<std::string>* warnings = nullptr);
  // Records each hook's current hash as trusted.
  Outcome<Done> trust(const std::vector<CodexHook>& hooks);
  // Removes the trust entries of these keys.
  Outcome<Done> forget(const std::vector<std::string>& keys);

 private:
  explicit CodexAppServer(ChildProcess process) : process_(std::move(process)) {}
  // Sends one request and returns the text of its response line.
  Outcome<std::string> call(std::string_view method, const std::string& params);

  ChildProcess process_;
  int next_id_ = 0;
};

// Of `hooks`, those configured in `file` that start the adapter for codex.
std::vector<CodexHook> our_codex_hooks(const std::vector<CodexHook>& hooks, const std::string& file);

}  // namespace hook::setup
