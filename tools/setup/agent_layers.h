#pragma once

// Every file an agent reads its hooks from when it starts in the current
// directory: it merges them all, so doctor reads them all. Each rule comes
// from the agent's own documentation or source and is proved by the
// real-agent suite or a run of the real agent:
//   claude-code  ~/.claude/settings.json, .claude/settings.json,
//                .claude/settings.local.json (all levels merge)
//   codex        hooks.json and [hooks] in config.toml of the user layer
//                ($CODEX_HOME, else ~/.codex) and of the project's .codex/
//   kimi-code    $KIMI_CODE_HOME/config.toml, else ~/.kimi-code/config.toml
//   opencode     plugins/ (and the older plugin/) of the user's config
//                directory ($XDG_CONFIG_HOME/opencode, else ~/.config/opencode),
//                of $OPENCODE_CONFIG_DIR when set, and of the project's .opencode/

#include <string>
#include <vector>

#include "setup/wiring.h"

namespace hook::setup {

enum class LayerForm { Json, CodexToml, KimiToml, Plugin };

struct Layer {
  std::string path;  // absolute
  std::string name;  // "user", "project", "project, personal", ...
  LayerForm form;
};

std::vector<Layer> merged_layers(const AgentWiring& wiring);

// opencode's user configuration directory: $XDG_CONFIG_HOME/opencode when
// that is set, else ~/.config/opencode (opencode's own xdg-basedir rule).
std::string opencode_user_directory();

}  // namespace hook::setup
