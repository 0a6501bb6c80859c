/*
 * Turns the state of one codex layer into an ordered list of file edits; nothing here writes a
 * file. read_codex_layer gathers the facts, and plan_codex_files combines them with the install
 * flag. A bad hooks.json refuses the whole layer, while a bad config.toml only fills toml_unread,
 * which keeps that file out of every step.
 */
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
  // The slash is kept, so "/h/hooks.json" gives "/h/config.toml". Without a slash, npos + 1 wraps
  // to 0 and the result is plain "config.toml".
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
    // Both TOML facts stay false on this path, so they mean "not known" whenever toml_unread is
    // set.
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

CodexFilePlan plan_codex_files(const CodexLayer& layer, bool install) {
  CodexFilePlan plan;
  const CodexLayerFacts& facts = layer.facts;
  const bool toml_read = layer.toml_unread.empty();
  if (!toml_read)
    plan.notes.push_back("codex: " + layer.toml_unread + "; so it is left alone, and hooks.json is used");
  const CodexFileStep json{layer.hooks_json, false, false};
  const CodexFileStep toml{layer.config_toml, true, false};
  if (!install) {
    // The second test also plans hooks.json when ours are in neither file, so an uninstall always
    // has a step.
    if (facts.ours_in_json || !facts.ours_in_toml) plan.steps.push_back(json);
    if (facts.ours_in_toml && toml_read) plan.steps.push_back(toml);
    return plan;
  }
  const bool into_toml = toml_read && codex_install_file(facts) == CodexHookFile::ConfigToml;
  plan.steps.push_back({into_toml ? toml.path : json.path, into_toml, true});
  if (into_toml && facts.ours_in_json) plan.steps.push_back(json);
  if (!into_toml && facts.ours_in_toml && toml_read) plan.steps.push_back(toml);
  if (into_toml && !facts.ours_in_toml) {
    plan.notes.push_back("codex: " + toml.path +
                         " holds hooks of yours, so ours go there too, not into hooks.json: codex warns on "
                         "every run about a layer with hooks in both files");
  }
  // When hooks.json also holds hooks of the user's, moving ours would not end the warning, so the
  // advice is left out.
  if (!into_toml && facts.ours_in_json && facts.others_in_toml && !facts.others_in_json) {
    plan.notes.push_back("codex: " + toml.path +
                         " holds hooks too, so codex warns on every run about hooks in both files; to move "
                         "ours there, uninstall, then install again (and trust them again)");
  }
  return plan;
}

}  // namespace hook::setup
