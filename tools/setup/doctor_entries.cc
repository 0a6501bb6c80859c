/*
 * Collects our hooks from one file an agent merges. read_layer decides whether the file can be
 * read, read_hooks picks a parser by the layer's form, and read_plugin handles the opencode
 * plugin; all three fill the same LayerReading. A failure at any of these steps ends as text in
 * its refusal, while a missing file is simply marked as not existing. option_value then looks up
 * single options in the entries found.
 */
#include "setup/doctor_entries.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <span>

#include "json/reader.h"
#include "setup/codex_toml_edit.h"
#include "setup/config_file.h"
#include "setup/json_hooks_edit.h"
#include "setup/toml_hooks_edit.h"

namespace hook::setup {
namespace {

// The value of `key: "..."` in the plugin's SETTINGS, or of `const KEY = "..."`.
std::optional<std::string> plugin_string(std::string_view text, std::string_view prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + prefix.size();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const std::size_t open = i++;
  while (i < text.size() && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
  // A backslash skips two characters, so in "a\"b" the scan passes the inner quote and stops at
  // the last one. With a backslash at the very end, i can pass the end of the text, hence the size
  // test before the index.
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  std::string literal(text.substr(open, i + 1 - open));
  // The literal still has both quotes, so it is a complete JSON document and the JSON reader
  // undoes the escapes.
  const auto document = json::parse(std::span<char>(literal.data(), literal.size()));
  if (!document || !document->root().is_string()) return std::nullopt;
  return std::string(document->root().as_string());
}

Outcome<Done> read_plugin(std::string_view text, LayerReading& reading) {
  const auto adapter = plugin_string(text, "\n  adapter: ");
  const auto installation = plugin_string(text, "\n  installation: ");
  const auto revision = plugin_string(text, "\n  revision: ");
  const auto endpoint = plugin_string(text, "\n  endpoint: ");
  const auto version = plugin_string(text, "\nconst AGENT_VERSION = ");
  if (!adapter || !installation || !revision || !endpoint || !version)
    return refuse("its SETTINGS values or AGENT_VERSION cannot be read");
  // Compared with the pin set back to the supported one: a wrong pin is the
  // pinned-version check's to report.
  std::string as_supported(text);
  set_plugin_agent_version(as_supported, event::kOpenCodeProfile.pinned_version);
  // The plugin is generated again from the values just read and compared as a whole. A difference
  // only clears plugin_current; the entry is still added, so the other values can be checked.
  reading.plugin_current = opencode_plugin({*adapter, *installation, *revision, *endpoint}) == as_supported;
  // One entry stands for the whole plugin. Its arguments keep the order of a configured hook,
  // program first and then name and value pairs, because option_value relies on it.
  reading.entries.push_back(
      {"(every served type)",
       {*adapter, "--agent", "opencode", "--agent-version", *version, "--installation", *installation,
        "--revision", *revision, "--endpoint", *endpoint, "--event", "session.idle"},
       reading.layer.path});
  return Done{};
}

Outcome<Done> read_hooks(const AgentWiring& wiring, std::string_view text, LayerReading& reading) {
  std::vector<JsonHandler> handlers;
  switch (reading.layer.form) {
    case LayerForm::Plugin: return read_plugin(text, reading);
    case LayerForm::Json: {
      auto read = read_json_handlers(text);
      if (!read) return refuse(read.why());
      handlers = std::move(read.value());
      break;
    }
    case LayerForm::CodexToml: {
      auto read = read_codex_toml_handlers(text);
      if (!read) return refuse(read.why());
      handlers = std::move(read.value());
      break;
    }
    case LayerForm::KimiToml: {
      auto read = read_toml_hooks(text);
      if (!read) return refuse(read.why());
      for (TomlHook& hook : read.value()) handlers.push_back({hook.event, std::move(hook.arguments)});
      break;
    }
  }
  for (JsonHandler& handler : handlers) {
    // Handlers that do not start our adapter for this agent are passed over, so a user's own hooks
    // in the same file never become entries.
    if (starts_adapter_for(handler.arguments, agent_name(wiring)))
      reading.entries.push_back({handler.event, std::move(handler.arguments), reading.layer.path});
  }
  return Done{};
}

}  // namespace

LayerReading read_layer(const AgentWiring& wiring, const Layer& layer) {
  LayerReading reading;
  reading.layer = layer;
  struct stat info;
  // lstat looks at the link itself, so a dangling link counts as existing and goes on to
  // read_for_edit. Only ENOENT means absent; another error, such as EACCES, sets both exists and
  // refusal.
  if (::lstat(layer.path.c_str(), &info) != 0) {
    if (errno != ENOENT) reading.refusal = "cannot examine " + layer.path;
    reading.exists = errno != ENOENT;
    return reading;
  }
  reading.exists = true;
  // install's rules, through install's own function.
  auto file = read_for_edit(layer.path);
  if (!file) {
    reading.refusal = file.why();
    return reading;
  }
  // Entries are added only after the whole text has parsed, so a refusal here leaves the list
  // empty.
  if (auto read = read_hooks(wiring, file->text, reading); !read)
    reading.refusal = layer.path + ": " + read.why();
  return reading;
}

std::string option_value(const Entry& entry, std::string_view name) {
  // Names sit at odd positions and values right after them, so a value that looks like an option
  // name is not matched. For {adapter, --agent, codex}, i = 1 matches --agent and returns codex; a
  // last name without a value is never reached.
  for (std::size_t i = 1; i + 1 < entry.arguments.size(); i += 2) {
    if (entry.arguments[i] == name) return entry.arguments[i + 1];
  }
  return {};
}

}  // namespace hook::setup
