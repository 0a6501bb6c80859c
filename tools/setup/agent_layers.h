#pragma once

// Every file an agent reads its hooks from when it starts in the current
// directory: it merges them all, so doctor reads them all. Each rule comes
// from the agent's own documentation or source and is proved by the
// real-agent suite or a run of the real agent:
//   claude-code  ~/.claude/settings.json; .claude/settings.json of the
//                current directory only (never of a directory above);
//                .claude/settings.local.json of the repository's canonical
//                root (claude_personal_directory) and of the current
//                directory; all of them merge, an identical handler runs once
//   codex        hooks.json and [hooks] in config.toml of the user layer
//                ($CODEX_HOME, else ~/.codex) and of .codex/ in every
//                directory from the repository's root (.git) down to here
//   kimi-code    $KIMI_CODE_HOME/config.toml, else ~/.kimi-code/config.toml
//   opencode     plugins/ (and the older plugin/) of the user's config
//                directory ($XDG_CONFIG_HOME/opencode, else ~/.config/opencode),
//                of $OPENCODE_CONFIG_DIR when set (an extra folder, beside
//                the user's), and of .opencode/ here and in every directory
//                above, up to the repository's root (or / outside one)

#include <string>
#include <vector>

#include "setup/repository_root.h"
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

// The working directory, "." when it cannot be told.
std::string current_directory();

}  // namespace hook::setup
