#pragma once

// Our hooks in codex's config.toml, in codex's own TOML form: per served
// event one group [[hooks.EVENT]] holding one handler [[hooks.EVENT.hooks]],
// the same data as hooks.json. For users who keep their hooks there: a layer
// with both forms makes codex warn on every run.
//
// Our tables are found by their handlers' option shape (is_our_command), never
// by a mark: codex's own config writer, which records hook trust as
// [hooks.state."KEY"] tables, puts those wherever it likes, among ours too.
// So only our tables' own lines are cut or replaced; every other table,
// comment and byte stays where it is. codex keys a hook's trust by its group
// and handler positions, so an event's first group of ours is replaced where
// it stands; groups for events that had none go after the last hooks table,
// each after one line break (a blank line), which removal takes away again.
//
// Every result is parsed with toml++ and must equal the intended data (the
// file's data without our handlers, plus our groups at their places); a file
// whose hooks of ours are written another way (inline arrays, extra tables
// inside our groups) is refused rather than edited.

#include <string>
#include <string_view>
#include <vector>

#include "setup/json_hooks_edit.h"
#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

Outcome<std::string> install_codex_toml_hooks(std::string_view text, const AgentWiring& wiring,
                                              const WiringValues& values);
Outcome<std::string> remove_codex_toml_hooks(std::string_view text, const AgentWiring& wiring);

// Every handler of the file's hooks tables, each with its event and its
// command's words ([hooks.state] is trust, not hooks). For doctor.
Outcome<std::vector<JsonHandler>> read_codex_toml_handlers(std::string_view text);

// What hooks the file defines: ours, and any other group codex would load
// (a group with a handler not ours, or with none).
struct CodexTomlHooks {
  bool ours = false;
  bool others = false;
};
Outcome<CodexTomlHooks> codex_toml_hook_kinds(std::string_view text, const AgentWiring& wiring);

}  // namespace hook::setup
