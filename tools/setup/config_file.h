#pragma once

// The agents' configuration files on disk: where each one lives, reading it
// with the checks that make editing it safe, and replacing it atomically.
//
// Symbolic links: a file that is a link is followed only when its target is
// a regular file owned by the user and lies inside the home directory (the
// usual dotfiles arrangement); the target is then edited and the link kept.
// Any other link is refused, as are files of other types, files owned by
// someone else and files without write permission for their owner.

#include <string>
#include <string_view>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

enum class Scope { User, Project };

// The file install edits for the agent (for opencode: the plugin file).
// Refused for kimi-code's project scope, which does not exist, and when HOME
// is not set.
Outcome<std::string> configuration_path(const AgentWiring& wiring, Scope scope);

struct ConfigFile {
  std::string path;  // the file to replace: the link's target when a link was followed
  bool exists = false;
  std::string text;      // empty when it does not exist
  unsigned mode = 0600;  // permission bits to keep (new files: 0600)
};

// Reads `path` for editing, with the checks above.
Outcome<ConfigFile> read_for_edit(const std::string& path);

// Replaces the file with `text`: a temporary file in the same directory,
// written, given the old mode, flushed to disk and renamed over it. The old
// content, if any, is kept the same way in FILE.bak first. Missing parent
// directories are made (0700).
Outcome<Done> replace_file(const ConfigFile& file, std::string_view text);

// Removes the file (install wrote it whole); its content is kept in FILE.bak.
Outcome<Done> remove_file(const ConfigFile& file);

// Reads a file for checking only (doctor): nullopt text when it is missing.
Outcome<std::string> read_text(const std::string& path);

}  // namespace hook::setup
