/*
 * Builds, for one agent and the user's four values, the command line that starts the adapter,
 * wraps it in that agent's configuration format, and reads such commands and values back out of
 * existing text. Data flows from the static wiring table through the served events to one argument
 * vector per event, which is then quoted for the shell, JSON or TOML as the form requires. The
 * plugin form bypasses this and fills a template instead. Writer and reader are pairs: a change to
 * the argument layout or to the quoting must keep splitting, parsing and plugin reading in step.
 * The wiring table is the sole state shared between calls.
 */
#include "setup/wiring.h"

#include <algorithm>
#include <span>
#include <utility>

#include "json/reader.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "normalize/hook_event_table.h"
#include "opencode_plugin_text.h"

namespace hook::setup {
namespace {

// Events whose hooks keep the agent's own short budget: claude-code shares
// 1.5 s among all SessionEnd hooks (a per-hook timeout would stretch it), and
// codex gives SessionEnd and Interrupt 1 s of its own.
bool keeps_agent_timeout(std::string_view event) { return event == "SessionEnd" || event == "Interrupt"; }

// Kept as text because it is spliced in unquoted, so that both JSON and TOML read it as a number.
constexpr std::string_view kHookTimeoutSeconds = "5";

// Quotes each word before joining, so a space inside a word does not split it: {"/a b/x",
// "--agent"} becomes '/a b/x' --agent.
std::string shell_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& word : arguments) {
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  return line;
}

// A TOML basic string: quotes, backslashes and control bytes escaped.
std::string toml_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    // Taken as unsigned because a UTF-8 byte such as 0xC3 can be negative as a plain char and
    // would then pass for a control byte below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

struct Fill {
  std::string_view placeholder;  // as the template writes it, quotes included
  std::string value;             // what takes its place
};

// Replaces the first occurrence of each placeholder in `text`, all in one
// pass by position: a value that spells a later placeholder (an installation
// called "REVISION") is text already filled in, never filled again.
std::string fill_placeholders(std::string_view text, const std::vector<Fill>& fills) {
  // Points into `fills`, which outlives the spots, so no value is copied before it is written out.
  struct Spot {
    std::size_t at;
    const Fill* fill;
  };
  std::vector<Spot> spots;
  for (const Fill& fill : fills) {
    // Searched in the untouched template, so the positions do not depend on the order of `fills`.
    // A placeholder that is not found is skipped without an error.
    const std::size_t at = text.find(fill.placeholder);
    if (at != std::string_view::npos) spots.push_back({at, &fill});
  }
  std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.at < b.at; });
  std::string out;
  // How far the template has been consumed. It advances by the placeholder's length, not the
  // value's, since it counts positions in `text` and not in `out`.
  std::size_t copied = 0;
  for (const Spot& spot : spots) {
    if (spot.at < copied) continue;  // overlaps the one before; the template has none
    out.append(text.substr(copied, spot.at - copied));
    out += spot.fill->value;
    copied = spot.at + spot.fill->placeholder.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// UTF-8 is checked first because the C1 test relies on it: in valid text 0xC2 is followed by 0x80
// to 0xBF, so "below 0xA0" picks out exactly U+0080 to U+009F. C2 9B is refused, C2 A0 (no-break
// space) passes.
std::string value_problem(std::string_view value) {
  if (!json::is_valid_utf8(value)) return "is not valid UTF-8";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    const bool c1 = byte == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) return "holds a control character";
  }
  return {};
}

// Built on the first call and never changed afterwards, so pointers and references into it stay
// valid for the rest of the program.
const std::vector<AgentWiring>& all_wirings() {
  static const std::vector<AgentWiring> wirings = {
      {&event::kClaudeCodeProfile, ConfigForm::JsonExecForm, {"claude"}},
      {&event::kCodexProfile, ConfigForm::JsonShellForm, {"codex"}},
      {&event::kKimiCodeProfile, ConfigForm::TomlBlocks, {"kimi-code", "kimi"}},
      {&event::kOpenCodeProfile, ConfigForm::Plugin, {"opencode"}},
  };
  return wirings;
}

// The comparison is exact, and the result points into the static table: callers must not free it.
const AgentWiring* find_wiring(std::string_view name) {
  for (const AgentWiring& wiring : all_wirings()) {
    if (wiring.profile->command_line_name == name) return &wiring;
  }
  return nullptr;
}

std::string_view agent_name(const AgentWiring& wiring) { return wiring.profile->command_line_name; }

// Keeps the table's row order, which thereby becomes the order of the hooks in the rendered
// configuration.
std::vector<std::string_view> served_events(const AgentWiring& wiring) {
  std::vector<std::string_view> events;
  for (const normalize::HookEventName& row : normalize::kHookEventNames) {
    if (normalize::is_served(row.served_for, *wiring.profile)) events.push_back(row.name);
  }
  return events;
}

// Thirteen words: the program, then six option and value pairs. parse_our_command insists on that
// count and on these names, so an option added here must be added there too, or our own hooks are
// no longer recognised.
std::vector<std::string> hook_arguments(const AgentWiring& wiring, const WiringValues& values,
                                        std::string_view event) {
  return {values.adapter,
          "--agent",
          std::string(agent_name(wiring)),
          "--agent-version",
          std::string(wiring.profile->pinned_version),
          "--installation",
          values.installation,
          "--revision",
          values.revision,
          "--endpoint",
          values.endpoint,
          "--event",
          std::string(event)};
}

std::string shell_quote(std::string_view word) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // An empty word has to be written as '' or it would vanish from the command line and shift every
  // option after it.
  bool needs_quotes = word.empty();
  for (const char c : word) needs_quotes = needs_quotes || !plain(c);
  if (!needs_quotes) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // No escape exists inside single quotes, so the quoted part is closed, an escaped quote
      // added and a new part opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Reads back what shell_quote writes. Adjacent quoted and bare pieces join into one word, so
// 'it'\''s' gives it's. An empty result stands for a blank command as well as for unbalanced
// quoting.
std::vector<std::string> shell_split(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Tracked apart from `word` being empty, so that '' still counts as a word.
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return {};
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      // Between double quotes a backslash escapes only a double quote, a backslash, $ or a
      // backquote. Before anything else it is kept, so "a\n" yields a, backslash, n.
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += command[i];
      }
      if (i >= command.size()) return {};
    } else if (c == '\\') {
      // A backslash with nothing after it is incomplete quoting and voids the whole result.
      if (++i >= command.size()) return {};
      word += command[i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The exec form passes the arguments as separate JSON strings, so no shell quoting is applied. The
// shell form quotes twice, first each word for the shell and then the whole line for JSON; the
// reverse order would leave the JSON escapes inside the command.
std::string json_hook_group(const AgentWiring& wiring, const WiringValues& values, std::string_view event) {
  const std::vector<std::string> arguments = hook_arguments(wiring, values, event);
  std::string handler = R"({"type": "command", "command": )";
  if (wiring.form == ConfigForm::JsonExecForm) {
    handler += json_string(arguments[0]) + ", \"args\": [";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (i > 1) handler += ", ";
      handler += json_string(arguments[i]);
    }
    handler += "]";
  } else {
    handler += json_string(shell_command_line(arguments));
  }
  if (!keeps_agent_timeout(event)) handler += ", \"timeout\": " + std::string(kHookTimeoutSeconds);
  return R"({"hooks": [)" + handler + "}]}";
}

std::string codex_toml_group(const AgentWiring& wiring, const WiringValues& values, std::string_view event) {
  // The served events' names are bare keys: they need no quotes in a header.
  std::string group = "[[hooks." + std::string(event) + "]]\n[[hooks." + std::string(event) +
                      ".hooks]]\ntype = \"command\"\ncommand = " +
                      toml_string(shell_command_line(hook_arguments(wiring, values, event))) + "\n";
  // Left out for the events that keep the agent's own budget, under the same test as in
  // json_hook_group.
  if (!keeps_agent_timeout(event)) group += "timeout = " + std::string(kHookTimeoutSeconds) + "\n";
  return group;
}

// Unlike the other two group builders, this one gives every event the timeout, without asking
// keeps_agent_timeout.
std::string toml_hook_blocks(const AgentWiring& wiring, const WiringValues& values) {
  std::string blocks;
  for (const std::string_view event : served_events(wiring)) {
    if (!blocks.empty()) blocks += '\n';
    blocks += "[[hooks]]\nevent = " + toml_string(event) +
              "\ncommand = " + toml_string(shell_command_line(hook_arguments(wiring, values, event))) +
              "\ntimeout = " + std::string(kHookTimeoutSeconds) + "\n";
  }
  return blocks;
}

// The placeholders include their quotes because json_string supplies a complete literal; matching
// the bare word would leave doubled quotes around the value.
std::string opencode_plugin(const WiringValues& values) {
  std::string text = fill_placeholders(kOpenCodePluginTemplate,
                                       {
                                           {"\"/path/to/hook-adapter\"", json_string(values.adapter)},
                                           {"\"INSTALLATION\"", json_string(values.installation)},
                                           {"\"REVISION\"", json_string(values.revision)},
                                           {"\"ENDPOINT\"", json_string(values.endpoint)},
                                       });
  set_plugin_agent_version(text, event::kOpenCodeProfile.pinned_version);
  return text;
}

// Rewrites what stands between the quotes, whatever version is there, so it works on a fresh
// template and on an existing plugin alike. Text without the line is left unchanged. `version`
// goes in unescaped, so it must not contain a quote or a backslash.
void set_plugin_agent_version(std::string& plugin, std::string_view version) {
  constexpr std::string_view kVersionLine = "\nconst AGENT_VERSION = \"";
  const std::size_t at = plugin.find(kVersionLine);
  if (at == std::string::npos) return;
  const std::size_t start = at + kVersionLine.size();
  const std::size_t end = plugin.find('"', start);
  if (end != std::string::npos) plugin.replace(start, end - start, version);
}

std::string render_configuration(const AgentWiring& wiring, const WiringValues& values) {
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm: {
      std::string text = "{\n  \"hooks\": {";
      // The comma is written before every entry but the first, since JSON allows none after the
      // last.
      bool first = true;
      for (const std::string_view event : served_events(wiring)) {
        text += first ? "\n    " : ",\n    ";
        first = false;
        text += json_string(event) + ": [" + json_hook_group(wiring, values, event) + "]";
      }
      return text + "\n  }\n}\n";
    }
    case ConfigForm::TomlBlocks: return toml_hook_blocks(wiring, values);
    case ConfigForm::Plugin: return opencode_plugin(values);
  }
  return {};
}

std::optional<OurCommand> parse_our_command(const std::vector<std::string>& arguments) {
  // Thirteen words make the pairs come out even, so arguments[i + 1] below is always in range.
  if (arguments.size() != 13 || arguments[0].empty()) return std::nullopt;
  OurCommand command;
  command.program = arguments[0];
  const std::pair<std::string_view, std::string*> options[] = {
      {"--agent", &command.agent},
      {"--agent-version", &command.agent_version},
      {"--installation", &command.installation},
      {"--revision", &command.revision},
      {"--endpoint", &command.endpoint},
      {"--event", &command.event},
  };
  bool seen[std::size(options)] = {};
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    std::size_t k = 0;
    while (k < std::size(options) && options[k].first != arguments[i]) ++k;
    // Six pairs, no unknown name and no repeat together mean that every option was given, so no
    // separate check for a missing one is needed.
    if (k == std::size(options) || seen[k]) return std::nullopt;
    seen[k] = true;
    *options[k].second = arguments[i + 1];
  }
  return command;
}

bool is_our_command(const std::vector<std::string>& arguments, std::string_view agent) {
  const auto command = parse_our_command(arguments);
  return command && command->agent == agent;
}

std::optional<WiringValues> plugin_values(std::string_view plugin) {
  // Each value is a JSON string literal after its name, as opencode_plugin
  // wrote it.
  auto value = [plugin](std::string_view name) -> std::optional<std::string> {
    // The names passed in begin with a line break and two spaces, which ties the match to a
    // property at the start of its line rather than to the word elsewhere.
    const std::size_t at = plugin.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    std::string literal(plugin.substr(at + name.size()));
    // Starts past the opening quote and steps over a backslash together with the character after
    // it, so an escaped quote does not end the literal: in "a\"b" the scan stops at the last
    // quote.
    std::size_t end = 1;
    while (end < literal.size() && literal[end] != '"') end += literal[end] == '\\' ? 2 : 1;
    if (literal.empty() || literal[0] != '"' || end >= literal.size()) return std::nullopt;
    literal.resize(end + 1);
    // The parser takes a writable span, hence the private copy in `literal` instead of the
    // caller's text.
    const auto document = json::parse(std::span<char>(literal.data(), literal.size()));
    if (!document || !document->root().is_string()) return std::nullopt;
    return std::string(document->root().as_string());
  };
  const auto adapter = value("\n  adapter: ");
  const auto installation = value("\n  installation: ");
  const auto revision = value("\n  revision: ");
  const auto endpoint = value("\n  endpoint: ");
  // All or nothing: one unreadable value rejects the whole plugin, so callers never see a partly
  // filled result.
  if (!adapter || !installation || !revision || !endpoint) return std::nullopt;
  return WiringValues{*adapter, *installation, *revision, *endpoint};
}

}  // namespace hook::setup
