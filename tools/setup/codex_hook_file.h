#pragma once

// Which of a codex layer's two files holds our hooks. codex reads a layer's
// hooks from its hooks.json and from the [[hooks.EVENT]] tables of its
// config.toml, and warns on every run when a layer holds hooks in both. So
// install writes into config.toml where the user already keeps hooks there,
// and into hooks.json otherwise. Hooks of ours already in one of the two stay
// there (codex keys their trust by file and position), and a copy of ours in
// the other goes: one install never leaves ours in both.

#include <string>
#include <vector>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

struct CodexLayerFacts {
  bool ours_in_json = false;
  bool others_in_json = false;  // hooks.json defines hooks that are not ours
  bool ours_in_toml = false;
  bool others_in_toml = false;  // config.toml defines hooks that are not ours
};

enum class CodexHookFile { HooksJson, ConfigToml };

// Where install puts our hooks: where ours are, when they are in one file;
// else config.toml when it holds other hooks, else hooks.json.
CodexHookFile codex_install_file(const CodexLayerFacts& facts);

struct CodexLayer {
  std::string hooks_json;
  std::string config_toml;
  CodexLayerFacts facts;
  // Why config.toml, which exists, could not be read under install's rules or
  // as TOML; it is then left alone and hooks.json is used. Empty when read.
  std::string toml_unread;
};

// Reads the layer whose hooks.json is `hooks_json` (config.toml beside it).
// Refused when hooks.json exists but cannot be read or is not JSON, as
// editing it would be.
Outcome<CodexLayer> read_codex_layer(const AgentWiring& wiring, const std::string& hooks_json);

// One file of the layer that install or uninstall changes.
struct CodexFileStep {
  std::string path;
  bool config_toml = false;  // edited as config.toml's tables
  bool gets_ours = false;    // install writes ours into it; else ours are removed from it
};

// The files to change, in order: for install the file that gets our hooks,
// then the other one when it holds a copy of ours; for uninstall each file
// that holds ours (hooks.json when neither does). `notes` are for the user.
struct CodexFilePlan {
  std::vector<CodexFileStep> steps;
  std::vector<std::string> notes;
};
CodexFilePlan plan_codex_files(const CodexLayer& layer, bool install);

}  // namespace hook::setup
