#pragma once

// The agents' configuration files on disk: where each one lives, reading it
// with the checks that make editing it safe, and replacing it atomically,
// only if it is still what was read.
//
// Symbolic links: a file that is a link is followed only when its target is
// a regular file owned by the user and lies inside the home directory (the
// usual dotfiles arrangement); the target is then edited and the link kept.
// Any other link is refused, as are files of other types, files owned by
// someone else, files without write permission for their owner and files
// larger than kMaxConfigBytes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

// User: the user's own settings. Project: claude-code's personal project
// file .claude/settings.local.json (not committed) at the repository's root,
// where claude reads it wherever in the repository it starts; the other
// agents' project files. ProjectShared: claude-code's .claude/settings.json,
// which a team commits, in the current directory: claude reads it only from
// the directory it starts in.
enum class Scope { User, Project, ProjectShared };

// No agent's configuration comes near this; anything larger is not one.
inline constexpr std::size_t kMaxConfigBytes = 4u << 20;

// The file install edits for the agent (for opencode: the plugin file).
// Refused for kimi-code's project scope, which does not exist, for the shared
// project scope of every agent but claude-code, and when HOME is not set.
Outcome<std::string> configuration_path(const AgentWiring& wiring, Scope scope);

// Refused when HOME is not set, does not exist, or belongs to another user
// than the one running: what install made there would belong to the wrong
// user (root with a user's HOME would leave a root-owned ~/.claude).
Outcome<Done> check_home_is_own();

// What a file was when it was read: it is replaced only while it still is.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ConfigFile {
  std::string path;            // the file to replace: the link's target when a link was followed
  bool followed_link = false;  // the user's own arrangement: never removed, only edited
  bool exists = false;
  std::string text;      // empty when it does not exist
  unsigned mode = 0600;  // permission bits to keep (new files: 0600)
  FileIdentity identity;
};

// Reads `path` for editing, with the checks above.
Outcome<ConfigFile> read_for_edit(const std::string& path);

// How a replacement ended.
struct Replaced {
  // The file was no longer what `read_for_edit` read when it was about to be
  // replaced, so nothing was written; the caller reads it again and starts
  // over.
  bool changed_meanwhile = false;
  // Written, but its old content could not be renamed to FILE.bak: where it
  // is instead.
  std::string backup_problem;
};

// Called just before the final check that precedes the rename: a seam for
// tests, which change the file there to prove the check.
using BeforeRename = std::function<void()>;

// Replaces the file with `text`: a temporary file in the same directory,
// written, given the old mode and flushed to disk; then, if the file is still
// what was read, renamed over it. With `keep_backup` the old content goes to
// FILE.bak the same way, renamed only after the new file is in place: a run
// that fails leaves FILE.bak as it was. Missing parent directories are made
// (0700), only inside directories of the running user.
Outcome<Replaced> replace_file(const ConfigFile& file, std::string_view text, bool keep_backup,
                               const BeforeRename& before_rename = {});

// Removes the file (it held nothing but what install wrote) if it is still
// what was read, then the directories above it that are left empty, up to
// but not including `keep_directory` (or, for a relative path, the working
// directory).
Outcome<Replaced> remove_file(const ConfigFile& file, const std::string& keep_directory,
                              const BeforeRename& before_rename = {});

// Reads a file for checking only (doctor).
Outcome<std::string> read_text(const std::string& path);

}  // namespace hook::setup
