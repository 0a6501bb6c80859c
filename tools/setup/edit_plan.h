#pragma once

// What install or uninstall does to one agent's configuration file, decided
// from its text alone: keep it, write a new text (with or without keeping
// the old one in FILE.bak), or remove it.
//
// A file that holds nothing but what install wrote (it created the file, or
// the opencode plugin as install writes it), and that is not reached through
// a symbolic link of the user's, carries nothing of the user's:
// install replaces it without a backup and uninstall removes it, so that
// uninstall after install from nothing leaves nothing. Everything else is
// the user's: it is edited in place with its old text kept in FILE.bak, and
// an opencode plugin that differs from what install writes (edited by hand,
// or written by another version) is neither replaced nor removed.

#include <string>

#include "setup/agent_layers.h"
#include "setup/config_file.h"
#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

struct EditPlan {
  enum class Action { Keep, Write, Remove };
  Action action = Action::Keep;
  std::string text;     // Write: the new text
  bool backup = false;  // Write: keep the old text in FILE.bak
};

// The form install writes for the agent where it chooses the file alone:
// codex's hooks.json (codex's config.toml is LayerForm::CodexToml, chosen
// where the user keeps hooks there; see codex_hook_file.h).
LayerForm agent_file_form(const AgentWiring& wiring);

// The plan for install with `values`, or uninstall when `values` is null, of
// a file holding the hooks in `form`. A codex config.toml is always the
// user's: edited in place, never created or removed.
Outcome<EditPlan> plan_edit(const AgentWiring& wiring, LayerForm form, const ConfigFile& file,
                            const WiringValues* values);

// Whether `text` holds nothing but what install writes, in the agent's form.
bool holds_only_our_configuration(const AgentWiring& wiring, std::string_view text);

}  // namespace hook::setup
