/*
 * Works out what install or uninstall should do to one configuration file, without touching the
 * file. plan_edit answers with a write, a removal, an empty plan or a refusal, and null values
 * mean uninstall. Codex's config.toml takes its own path; for the other forms, whether the file
 * holds only our configuration decides between replacing or removing it whole and editing it in
 * place with a backup. An edit that changes nothing gives an empty plan, so a repeated run writes
 * nothing.
 */
#include "setup/edit_plan.h"

#include "event/agent_profile.h"
#include "setup/codex_toml_edit.h"
#include "setup/json_hooks_edit.h"
#include "setup/toml_hooks_edit.h"

namespace hook::setup {
namespace {

// The plugin as install writes it for its own values, whatever version it
// pins (a wrong pin is doctor's to report, not a hand edit).
bool is_plugin_as_written(std::string_view text) {
  const auto values = plugin_values(text);
  if (!values) return false;
  std::string as_pinned(text);
  // The pin is set back on a copy only, so a text that differs from ours just in the pinned
  // version still matches below.
  set_plugin_agent_version(as_pinned, event::kOpenCodeProfile.pinned_version);
  return as_pinned == opencode_plugin(*values);
}

Outcome<std::string> installed_text(const AgentWiring& wiring, LayerForm form, std::string_view text,
                                    const WiringValues& values) {
  // The layer's form is asked first because the switch on wiring.form has no case for codex's
  // TOML.
  if (form == LayerForm::CodexToml) return install_codex_toml_hooks(text, wiring, values);
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm: return install_json_hooks(text, wiring, values);
    case ConfigForm::TomlBlocks: return install_toml_hooks(text, wiring, values);
    case ConfigForm::Plugin: return opencode_plugin(values);
  }
  return refuse("unknown agent");
}

// The file install writes where there was none.
Outcome<std::string> new_file(const AgentWiring& wiring, const WiringValues& values) {
  // Only the TOML blocks have their own function for a new file; the other forms write the
  // rendered configuration as it is.
  if (wiring.form == ConfigForm::TomlBlocks) return toml_new_file(wiring, values);
  return render_configuration(wiring, values);
}

Outcome<std::string> uninstalled_text(const AgentWiring& wiring, LayerForm form, std::string_view text) {
  if (form == LayerForm::CodexToml) return remove_codex_toml_hooks(text, wiring);
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm: return remove_json_hooks(text, wiring);
    case ConfigForm::TomlBlocks: return remove_toml_hooks(text);
    case ConfigForm::Plugin: return std::string();
  }
  return refuse("unknown agent");
}

EditPlan write(std::string text, bool backup) { return {EditPlan::Action::Write, std::move(text), backup}; }

// codex's config.toml holds the user's settings: edited in place with
// FILE.bak, left alone when missing (install never chooses a missing one).
Outcome<EditPlan> plan_codex_toml_edit(const AgentWiring& wiring, const ConfigFile& file,
                                       const WiringValues* values) {
  if (!file.exists) {
    if (values == nullptr) return EditPlan{};
    return refuse("there is no config.toml to hold the hooks");
  }
  auto edited = values == nullptr ? remove_codex_toml_hooks(file.text, wiring)
                                  : install_codex_toml_hooks(file.text, wiring, *values);
  if (!edited) return refuse(edited.why());
  if (edited.value() == file.text) return EditPlan{};
  // The backup is unconditional: this path never asks whether the file is ours alone, and it never
  // removes the file, even if nothing is left in it.
  return write(std::move(edited.value()), true);
}

}  // namespace

// The form of the agent's own file. It never gives CodexToml, which a caller of plan_edit has to
// pass itself.
LayerForm agent_file_form(const AgentWiring& wiring) {
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm: return LayerForm::Json;
    case ConfigForm::TomlBlocks: return LayerForm::KimiToml;
    case ConfigForm::Plugin: return LayerForm::Plugin;
  }
  return LayerForm::Json;
}

// True means no content of the user's would be lost if the file were replaced or removed.
// plan_edit relies on this to do either without a backup.
bool holds_only_our_configuration(const AgentWiring& wiring, std::string_view text) {
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm: return holds_only_our_json_hooks(text, wiring);
    case ConfigForm::TomlBlocks: return holds_only_our_toml_hooks(text);
    case ConfigForm::Plugin: return is_plugin_as_written(text);
  }
  return false;
}

Outcome<EditPlan> plan_edit(const AgentWiring& wiring, LayerForm form, const ConfigFile& file,
                            const WiringValues* values) {
  if (form == LayerForm::CodexToml) return plan_codex_toml_edit(wiring, file, values);
  const bool as_written = file.exists && holds_only_our_configuration(wiring, file.text);
  // The plugin is compared and written as a whole, so there is no part of ours to edit inside a
  // changed one. This comes before the split on values and so stops install and uninstall alike.
  if (file.exists && !as_written && wiring.form == ConfigForm::Plugin) {
    return refuse(
        "it is not the plugin hook-adapter-setup writes (edited by hand, or written by another version), so "
        "it is left as it is; move it away to keep it, or remove it, then run this again");
  }
  // A file reached through a link is the user's arrangement, whatever it holds.
  const bool ours_alone = as_written && !file.followed_link;
  // Only uninstall is refused. Install through a link goes on, and since ours_alone is false
  // there, the plugin is rewritten with a backup.
  if (values == nullptr && file.followed_link && wiring.form == ConfigForm::Plugin) {
    return refuse("the plugin is reached through a symbolic link of yours; remove the link by hand");
  }
  if (values == nullptr) {
    if (!file.exists) return EditPlan{};
    // Removed without a backup, since the file holds nothing but what install can write again.
    if (ours_alone) return EditPlan{EditPlan::Action::Remove, {}, false};
    auto removed = uninstalled_text(wiring, form, file.text);
    if (!removed) return refuse(removed.why());
    // None of our hooks were in the file, so there is nothing to write and no backup to make.
    if (removed.value() == file.text) return EditPlan{};
    return write(std::move(removed.value()), true);
  }
  // A file of ours alone is written anew, as where there was none.
  auto installed = !file.exists || ours_alone ? new_file(wiring, *values)
                                              : installed_text(wiring, form, file.text, *values);
  if (!installed) return refuse(installed.why());
  // The exists test matters: a missing file has to be written whatever its text is compared with.
  if (file.exists && installed.value() == file.text) return EditPlan{};
  // A backup is made only when the user's content or link is involved. A missing file and a file
  // of ours alone both go through new_file and get none; a file with other settings is edited and
  // gets one.
  return write(std::move(installed.value()), file.exists && !ours_alone);
}

}  // namespace hook::setup
