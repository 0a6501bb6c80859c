#include "setup/codex_hook_file.h"

#include <algorithm>

#include "setup/codex_toml_edit.h"
#include "setup/config_file.h"
#include "setup/json_hooks_edit.h"

namespace hook::setup {

CodexHookFile codex_install_file(const CodexLayerFacts& facts) {
  if (facts.ours_in_json != facts.ours_in_toml)
    return facts.ours_in_toml ? CodexHookFile::ConfigToml : CodexHookFile::HooksJson;
  return facts.others_in_toml ? CodexHookFile::ConfigToml : CodexHookFile::HooksJson;
}

Outcome<CodexLayer> read_codex_layer(const AgentWiring& wiring, const std::string& hooks_json) {
  CodexLayer layer;
  layer.hooks_json = hooks_json;
  layer.config_toml = hooks_json.substr(0, hooks_json.rfind('/') + 1) + "config.toml";
  const auto json = read_for_edit(layer.hooks_json);
  if (!json) return refuse(json.why());
  if (json->exists) {
    const auto handlers = read_json_handlers(json->text);
    if (!handlers) return refuse(json->path + ": " + handlers.why());
    for (const JsonHandler& handler : handlers.value()) {
      const bool ours = is_our_command(handler.arguments, agent_name(wiring));
      (ours ? layer.facts.ours_in_json : layer.facts.others_in_json) = true;
    }
  }
  const auto toml = read_for_edit(layer.config_toml);
  if (!toml) {
    layer.toml_unread = toml.why();
    return layer;
  }
  if (!toml->exists) return layer;
  const auto kinds = codex_toml_hook_kinds(toml->text, wiring);
  if (!kinds) {
    layer.toml_unread = toml->path + ": " + kinds.why();
    return layer;
  }
  layer.facts.ours_in_toml = kinds->ours;
  layer.facts.others_in_toml = kinds->others;
  return layer;
}

}  // namespace hook::setup
