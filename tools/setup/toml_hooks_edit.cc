/*
 * Edits TOML text by byte offsets: a block of hook tables is spliced in, or cut out, between two
 * marker lines, and the parser only checks the text around the edit. Install, remove and read each
 * parse their input first and refuse what does not parse. Install and remove then share one region
 * search, so they refuse the same marker layouts, and install parses its result again before
 * returning it. Reading goes by the parsed tables and ignores the markers, so hooks outside the
 * region are listed too.
 */
#include "setup/toml_hooks_edit.h"

#include <optional>

#include "setup/toml_text.h"

namespace hook::setup {
namespace {

// Where the marked region lies: from the start of the begin line to one past
// the end line's line break.
struct Region {
  std::size_t begin;
  std::size_t end;
};

std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t newline = text.find('\n', at);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

// The start of every line equal to `marker` (a trailing carriage return allowed).
std::vector<std::size_t> marker_lines(std::string_view text, std::string_view marker) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < text.size(); at = line_end(text, at)) {
    std::string_view line = text.substr(at, line_end(text, at) - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line == marker) found.push_back(at);
  }
  return found;
}

// Has three results: a refusal, an empty optional when neither marker is present, or the one
// region. An Outcome holding an empty optional still tests true, so callers check the Outcome
// first and the optional second.
Outcome<std::optional<Region>> find_region(std::string_view text) {
  const auto begins = marker_lines(text, kTomlBeginMarker);
  const auto ends = marker_lines(text, kTomlEndMarker);
  if (begins.empty() && ends.empty()) return std::optional<Region>();
  if (begins.size() != 1 || ends.size() != 1 || ends[0] < begins[0]) {
    return refuse("its hook-adapter marker lines are not one begin line followed by one end line");
  }
  return std::optional<Region>(Region{begins[0], line_end(text, ends[0])});
}

std::string region_text(const AgentWiring& wiring, const WiringValues& values) {
  return std::string(kTomlBeginMarker) + "\n" + toml_hook_blocks(wiring, values) +
         std::string(kTomlEndMarker) + "\n";
}

}  // namespace

Outcome<std::string> install_toml_hooks(std::string_view text, const AgentWiring& wiring,
                                        const WiringValues& values) {
  if (auto parsed = parse_toml_text(text); !parsed) return refuse(parsed.why());
  const auto region = find_region(text);
  if (!region) return refuse(region.why());
  std::string edited;
  if (region.value()) {
    edited = std::string(text.substr(0, region.value()->begin)) + region_text(wiring, values) +
             std::string(text.substr(region.value()->end));
  } else {
    // With "a = 1\n" the added break is byte 6 and the region starts at byte 7. Where the text has
    // no final line break, the added one keeps the begin marker off the user's last line.
    edited = std::string(text) + "\n" + region_text(wiring, values);
  }
  // The user's text was valid alone, but a key in it may clash with the added tables, which shows
  // only when the whole is parsed.
  if (auto parsed = parse_toml_text(edited); !parsed) {
    return refuse("our [[hooks]] blocks would not fit into it: " + parsed.why() +
                  "; a \"hooks = [...]\" array must become [[hooks]] tables first");
  }
  return edited;
}

std::string toml_new_file(const AgentWiring& wiring, const WiringValues& values) {
  return region_text(wiring, values);
}

bool holds_only_our_toml_hooks(std::string_view text) {
  const auto removed = remove_toml_hooks(text);
  return text.starts_with(kTomlBeginMarker) && removed && removed->empty();
}

Outcome<std::string> remove_toml_hooks(std::string_view text) {
  if (auto parsed = parse_toml_text(text); !parsed) return refuse(parsed.why());
  const auto region = find_region(text);
  if (!region) return refuse(region.why());
  if (!region.value()) return std::string(text);
  std::size_t begin = region.value()->begin;
  // In the "a = 1\n" case begin drops from 7 to 6, so the first six bytes remain. A region at byte
  // 0 has nothing before it to cut.
  if (begin > 0 && text[begin - 1] == '\n') --begin;  // the line break install put before it
  return std::string(text.substr(0, begin)) + std::string(text.substr(region.value()->end));
}

Outcome<std::vector<TomlHook>> read_toml_hooks(std::string_view text) {
  auto parsed = parse_toml_text(text);
  if (!parsed) return refuse(parsed.why());
  std::vector<TomlHook> hooks;
  const toml::array* tables = parsed->get_as<toml::array>("hooks");
  if (tables == nullptr) return hooks;
  for (const toml::node& node : *tables) {
    const toml::table* table = node.as_table();
    if (table == nullptr) continue;
    TomlHook hook;
    // A table whose event or command is missing or not a string is still listed, with an empty
    // event or no arguments.
    hook.event = table->get_as<std::string>("event") ? table->get_as<std::string>("event")->get() : "";
    if (const auto* command = table->get_as<std::string>("command"))
      hook.arguments = shell_split(command->get());
    hooks.push_back(std::move(hook));
  }
  return hooks;
}

}  // namespace hook::setup
