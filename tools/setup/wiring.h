#pragma once

// What hook-adapter-setup writes for each agent: the adapter's command line
// per served event and the complete configuration text, built from the
// adapter's own agent profiles and served-event table (never from a copy), in
// exactly the layout of the reference configurations in examples/.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event/agent_profile.h"

namespace hook::setup {

// The four values a user chooses; the rest of every command line is fixed.
struct WiringValues {
  std::string adapter;  // absolute path of hook-adapter
  std::string installation;
  std::string revision;
  std::string endpoint;  // the collector's endpoint.json
};

// Why `value` cannot go into a configuration file as one of these values:
// bytes that are not UTF-8 (no JSON, TOML or JavaScript string can hold
// them), or a control character (C0, DEL or C1), which no path or name needs
// and which would reach terminals. Empty when it can.
std::string value_problem(std::string_view value);

enum class ConfigForm {
  JsonExecForm,   // claude-code settings: "command" is the program, "args" the rest
  JsonShellForm,  // codex hooks.json: "command" is one shell command line
  TomlBlocks,     // kimi-code config.toml: [[hooks]] blocks
  Plugin,         // opencode: a whole plugin file
};

struct AgentWiring {
  const event::AgentProfile* profile;
  ConfigForm form;
  std::vector<std::string_view> executables;  // names that may answer --version on PATH
};

// The wiring of the agent whose --agent value is `name`; nullptr when none.
const AgentWiring* find_wiring(std::string_view name);
const std::vector<AgentWiring>& all_wirings();
std::string_view agent_name(const AgentWiring& wiring);

// The native events the adapter serves for the agent, in the documented
// order (empty for opencode, whose plugin names its own bus event types).
std::vector<std::string_view> served_events(const AgentWiring& wiring);

// The adapter's argument vector (program first) for one event.
std::vector<std::string> hook_arguments(const AgentWiring& wiring, const WiringValues& values,
                                        std::string_view event);

// One word for sh -c: unchanged when it needs no quoting, else single-quoted.
std::string shell_quote(std::string_view word);
// The words of a command line as sh would split it (quotes and backslashes
// honoured; no expansions). Empty when quoting is unbalanced.
std::vector<std::string> shell_split(std::string_view command);

// The handler group of one event in the JSON forms: {"hooks": [HANDLER]}.
std::string json_hook_group(const AgentWiring& wiring, const WiringValues& values, std::string_view event);
// One group of codex's TOML form for one event: [[hooks.EVENT]], then its one
// handler [[hooks.EVENT.hooks]] (the same data as json_hook_group), with "\n"
// line breaks.
std::string codex_toml_group(const AgentWiring& wiring, const WiringValues& values, std::string_view event);
// The [[hooks]] blocks of kimi-code, one per served event, blank-line separated.
std::string toml_hook_blocks(const AgentWiring& wiring, const WiringValues& values);
// The opencode plugin with its four values and the pinned version set.
std::string opencode_plugin(const WiringValues& values);

// Sets the opencode plugin's AGENT_VERSION in `plugin` to `version`.
void set_plugin_agent_version(std::string& plugin, std::string_view version);

// The complete configuration `print` shows (and install writes where the
// agent had no configuration file yet).
std::string render_configuration(const AgentWiring& wiring, const WiringValues& values);

// One of our hooks, read back from its argument vector: the program (any
// name: a renamed or versioned adapter is still ours) and the six options.
struct OurCommand {
  std::string program;
  std::string agent;
  std::string agent_version;
  std::string installation;
  std::string revision;
  std::string endpoint;
  std::string event;
};

// `arguments` (program first) as one of our hooks: exactly the six options
// --agent, --agent-version, --installation, --revision, --endpoint and
// --event, each once with its value, in any order, and no other word.
// nullopt for anything else, such as a user's wrapper or counting hook that
// passes other options or extra words. How install, uninstall and doctor
// recognise our entries.
std::optional<OurCommand> parse_our_command(const std::vector<std::string>& arguments);

// Whether `arguments` are one of our hooks for the agent named `agent`.
bool is_our_command(const std::vector<std::string>& arguments, std::string_view agent);

// The former name of is_our_command, kept while callers move over.
inline bool starts_adapter_for(const std::vector<std::string>& arguments, std::string_view agent) {
  return is_our_command(arguments, agent);
}

// The four values of an opencode plugin that hook-adapter-setup wrote, read
// back from its SETTINGS; nullopt when they cannot be read.
std::optional<WiringValues> plugin_values(std::string_view plugin);

}  // namespace hook::setup
