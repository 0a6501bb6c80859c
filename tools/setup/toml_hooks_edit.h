#pragma once

// Our [[hooks]] blocks in kimi-code's config.toml. They live between two
// marker comment lines, so install replaces that region in place (or appends
// it, after one line break, at the end of the file) and uninstall cuts it
// together with that line break: the user's comments and layout are never
// rewritten, and uninstall gives back the bytes install found. A file install
// creates holds the region alone, with no line break before it: that tells
// it from a user's empty file. Every result is parsed with toml++ before it
// is used.

#include <string>
#include <string_view>
#include <vector>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

inline constexpr std::string_view kTomlBeginMarker =
    "# >>> hook-adapter hooks: written by hook-adapter-setup, replaced on every install >>>";
inline constexpr std::string_view kTomlEndMarker = "# <<< hook-adapter hooks <<<";

// Refused when the text is not TOML, or holds a marker line without its
// partner (or more than one region).
Outcome<std::string> install_toml_hooks(std::string_view text, const AgentWiring& wiring,
                                        const WiringValues& values);
Outcome<std::string> remove_toml_hooks(std::string_view text);

// The file install writes where there was none: the region alone.
std::string toml_new_file(const AgentWiring& wiring, const WiringValues& values);
// Whether `text` is such a file, with nothing of the user's in it.
bool holds_only_our_toml_hooks(std::string_view text);

// Every [[hooks]] table of the file: its "event" and the words of its
// "command". For doctor.
struct TomlHook {
  std::string event;
  std::vector<std::string> arguments;
};
Outcome<std::vector<TomlHook>> read_toml_hooks(std::string_view text);

}  // namespace hook::setup
