/*
 * Locates, reads, replaces and removes agents' configuration files, refusing when a file's type or
 * owner is not what an edit needs. configuration_path picks the path, read_for_edit takes a
 * snapshot of text, mode and identity, and replace_file or remove_file acts only if still_as_read
 * finds that snapshot unchanged. New content is written to a temporary file in the same directory
 * and renamed into place, so a reader sees the old or the new text and not a mixture. A change in
 * between is reported through Replaced and not as a refusal, which lets the caller start over.
 */
#include "setup/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/io.h"
#include "base/unique_fd.h"
#include "setup/agent_layers.h"

namespace hook::setup {
namespace {

// Has to run before another library call can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// The mask keeps the permission bits and drops the file type: 0100444 prints as 0444.
std::string mode_text(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777);
  return buffer;
}

// Gives "." for a.json, "/" for /a.json and /x for /x/a.json.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An unset variable and an empty one look the same to callers, and both count as not set.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Empty means the path could not be resolved. inside finds nothing in an empty directory, so an
// unresolvable HOME makes the link check in read_for_edit refuse.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

// The slash after the prefix is what keeps /home/ab from counting as inside /home/a. A directory
// is not inside itself.
bool inside(const std::string& path, const std::string& directory) {
  return !directory.empty() && path.size() > directory.size() &&
         path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}

// Users by number: a name would need the user database, which a static
// program cannot read.
std::string user_text(uid_t uid) { return "uid " + std::to_string(uid); }

FileIdentity identity_of(const struct stat& info) {
#if defined(__APPLE__)
  const struct timespec modified = info.st_mtimespec;
#else
  const struct timespec modified = info.st_mtim;
#endif
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
}

// Opens a regular file for reading without following a final link and
// without blocking on a FIFO a link or a rename may have put there.
UniqueFd open_regular(const std::string& path) {
  // A final link makes this fail with ELOOP, which read_for_edit reports on its own. Opening does
  // not prove the file regular; that takes an fstat on the descriptor.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The whole content of an open file, refused beyond kMaxConfigBytes.
Outcome<std::string> read_capped(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = retry_on_interrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) return refuse("cannot read " + path + ": " + errno_text());
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after each append, so the text can pass the limit by at most one 64 KiB buffer before
    // it is refused.
    if (text.size() > kMaxConfigBytes) {
      return refuse(path + " is larger than " + std::to_string(kMaxConfigBytes >> 20) +
                    " MiB, far more than any agent's configuration");
    }
  }
}

// Whether the file at `file.path` is still exactly what was read: the same
// file (device and inode), size, modification time and bytes; or still
// missing when it was missing.
bool still_as_read(const ConfigFile& file) {
  const UniqueFd fd = open_regular(file.path);
  // Without a file to open, only missing then and missing now counts as unchanged. A link or a
  // permission error in its place counts as a change.
  if (!fd.valid()) return !file.exists && errno == ENOENT;
  struct stat info;
  if (!file.exists || ::fstat(fd.get(), &info) != 0 || identity_of(info) != file.identity) return false;
  // A matching identity is not enough, because a writer can rewrite the file in place at the same
  // size and put the time back.
  const auto text = read_capped(fd.get(), file.path);
  return text && text.value() == file.text;
}

// Makes `directory` and missing parents (0700), each only inside a directory
// of the running user: one made inside another user's would belong to the
// wrong user.
Outcome<Done> make_directories(const std::string& directory) {
  // Climbs to the nearest directory that exists and creates on the way back: with only /h present,
  // /h/a/b makes /h/a first and then /h/a/b.
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Done{};
    return refuse(directory + " is not a directory");
  }
  const std::string parent = directory_of(directory);
  // directory_of returns "/" and "." unchanged, so without this test the recursion would not end
  // there.
  if (directory != "/" && directory != ".") {
    if (auto made = make_directories(parent); !made) return made;
  }
  if (::stat(parent.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
    return refuse("cannot create " + directory + ": " + parent + " belongs to " + user_text(info.st_uid) +
                  ", not to " + user_text(::geteuid()) + ", who runs hook-adapter-setup");
  }
  // EEXIST is accepted because another process may have made the directory since the stat above.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse("cannot create " + directory + ": " + errno_text());
  }
  return Done{};
}

// A temporary file beside `path` holding `text` with `mode`, flushed to
// disk. Removed again when the owner goes out of scope unless it was kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  // Two copies would hold the same path, and the first one destroyed would delete the file under
  // the other.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // An empty path_ means there is nothing to remove: no file was created, or it was renamed or
  // kept.
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Outcome<Done> write(const std::string& beside, std::string_view text, unsigned mode) {
    const std::string directory = directory_of(beside);
    // Created in the target's own directory because rename cannot cross file systems. mkstemp
    // replaces the XXXXXX in name itself.
    std::string name = directory + "/.hook-adapter-setup.XXXXXX";
    UniqueFd fd(::mkstemp(name.data()));
    if (!fd.valid()) return refuse("cannot create a temporary file in " + directory + ": " + errno_text());
    // Recorded before anything is written, so the destructor also removes a file whose writing
    // fails below.
    path_ = name;
    // mkstemp creates the file readable by its owner only, and fchmod then sets the wanted mode
    // whatever the umask. The fsync comes before the rename, so that a crash does not leave the
    // final name on content that never reached the disk.
    if (!hook::write_all(fd.get(), text).ok() || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
      return refuse("cannot write " + beside + ": " + errno_text());
    }
    return Done{};
  }

  // Renames it to `target`; from then on it is no longer ours to remove.
  Outcome<Done> rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return refuse("cannot write " + target + ": " + errno_text());
    path_.clear();
    return Done{};
  }

  // Leaves the file where it is and says where that is.
  std::string keep() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
};

// A rename or unlink is a change to the directory, which needs its own flush to survive a crash.
// Failure is ignored, as the change has already taken effect.
void sync_directory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

// Project scope gives paths relative to the current directory, except for claude's personal file
// when its directory is elsewhere. HOME is required up front only for user scope.
Outcome<std::string> configuration_path(const AgentWiring& wiring, Scope scope) {
  const std::string home = environment("HOME");
  if (scope == Scope::User && home.empty()) return refuse("HOME is not set");
  const bool user = scope == Scope::User;
  if (scope == Scope::ProjectShared && wiring.form != ConfigForm::JsonExecForm) {
    return refuse("--scope project-shared is claude-code's committed .claude/settings.json; " +
                  std::string(agent_name(wiring)) + " has no such file (use --scope project)");
  }
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
      // The personal file where claude reads it from anywhere in the
      // repository: its root (a relative path when that is here).
      if (scope == Scope::Project) {
        const std::string here = current_directory();
        const std::string directory = claude_personal_directory(here, home);
        // With here at /r/sub and directory at /r this gives /r/.claude/settings.local.json; when
        // both are /r it gives the relative .claude/settings.local.json.
        return (directory == here ? std::string() : directory + "/") + ".claude/settings.local.json";
      }
      return (user ? home + "/" : std::string()) + ".claude/settings.json";
    case ConfigForm::JsonShellForm: {
      if (!user) return std::string(".codex/hooks.json");
      // The variable names the configuration directory itself, so no /.codex is added: /c gives
      // /c/hooks.json.
      const std::string codex_home = environment("CODEX_HOME");
      return (codex_home.empty() ? home + "/.codex" : codex_home) + "/hooks.json";
    }
    case ConfigForm::TomlBlocks: {
      if (!user)
        return refuse("kimi-code reads hooks only from the user's config.toml; there is no project scope");
      const std::string kimi_home = environment("KIMI_CODE_HOME");
      return (kimi_home.empty() ? home + "/.kimi-code" : kimi_home) + "/config.toml";
    }
    case ConfigForm::Plugin:
      return (user ? opencode_user_directory() + "/plugins" : std::string(".opencode/plugins")) +
             "/hook-adapter-plugin.js";
  }
  return refuse("unknown agent");
}

Outcome<Done> check_home_is_own() {
  const std::string home = environment("HOME");
  if (home.empty()) return refuse("HOME is not set");
  struct stat info;
  if (::stat(home.c_str(), &info) != 0)
    return refuse("HOME is " + home + ", which cannot be examined: " + errno_text());
  if (!S_ISDIR(info.st_mode)) return refuse("HOME is " + home + ", which is not a directory");
  // The effective user is compared because new files will belong to it. The two differ, for
  // instance, when sudo runs the program with the caller's HOME kept.
  if (info.st_uid != ::geteuid()) {
    return refuse("HOME is " + home + ", which belongs to " + user_text(info.st_uid) +
                  ", but hook-adapter-setup runs as " + user_text(::geteuid()) +
                  ": what it wrote there would belong to the wrong user, and the agent could not read it. "
                  "Run it as the owner of " +
                  home + ", or with HOME set to your own home directory");
  }
  return Done{};
}

Outcome<ConfigFile> read_for_edit(const std::string& path) {
  ConfigFile file;
  file.path = path;
  struct stat link_info;
  if (::lstat(path.c_str(), &link_info) != 0) {
    // A missing file is a valid start for an install: it is returned with its path and no content,
    // and replace_file creates it.
    if (errno == ENOENT) return file;
    return refuse("cannot examine " + path + ": " + errno_text());
  }
  if (S_ISLNK(link_info.st_mode)) {
    // The target is edited in place of the link, because a rename onto the link's own path would
    // replace the link with a plain file.
    const std::string target = canonical(path);
    const std::string home = canonical(environment("HOME"));
    struct stat target_info;
    if (target.empty() || ::stat(target.c_str(), &target_info) != 0) {
      return refuse(path + " is a symbolic link to nothing that exists; edit or remove the link by hand");
    }
    // Both paths are already resolved, so a ".." or a link further up cannot make an outside
    // target look as if it were under HOME.
    if (!S_ISREG(target_info.st_mode) || target_info.st_uid != ::geteuid() || !inside(target, home)) {
      return refuse(path + " is a symbolic link to " + target +
                    ", which is not a file of yours inside your home directory; edit it by hand");
    }
    file.path = target;
    file.followed_link = true;
  }
  const UniqueFd fd = open_regular(file.path);
  if (!fd.valid()) {
    if (errno == ELOOP) return refuse(path + " was replaced by a symbolic link while it was read; try again");
    return refuse("cannot read " + path + ": " + errno_text());
  }
  struct stat info;
  // From here on the open descriptor is examined and not the path, so that type, owner, mode,
  // identity and text describe the same file even if the name is moved to another one.
  if (::fstat(fd.get(), &info) != 0) return refuse("cannot examine " + path + ": " + errno_text());
  if (!S_ISREG(info.st_mode)) return refuse(path + " is not a regular file");
  if (info.st_uid != ::geteuid()) return refuse(path + " belongs to another user");
  // A rename needs write permission on the directory and not on the file, so without this check a
  // file its owner made read-only would be replaced all the same.
  if ((info.st_mode & S_IWUSR) == 0) {
    return refuse(path + " is read-only (mode " + mode_text(info.st_mode) + "); make it writable first");
  }
  auto text = read_capped(fd.get(), path);
  if (!text) return refuse(text.why());
  file.exists = true;
  file.text = std::move(text.value());
  file.mode = info.st_mode & 07777;
  file.identity = identity_of(info);
  return file;
}

// Both temporary files are complete before the final check, which leaves only renames after it. On
// an early return their destructors remove whatever was created.
Outcome<Replaced> replace_file(const ConfigFile& file, std::string_view text, bool keep_backup,
                               const BeforeRename& before_rename) {
  const std::string directory = directory_of(file.path);
  if (auto made = make_directories(directory); !made) return refuse(made.why());
  // make_directories accepts an existing directory whoever owns it, so creating a new file needs
  // this separate look at the owner.
  if (!file.exists) {
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
      return refuse("cannot create " + file.path + ": " + directory + " belongs to " +
                    user_text(info.st_uid) + ", not to " + user_text(::geteuid()) +
                    ", who runs hook-adapter-setup");
    }
  }
  TemporaryFile replacement;
  if (auto written = replacement.write(file.path, text, file.mode); !written) return refuse(written.why());
  TemporaryFile backup;
  // A file that did not exist has no earlier content to keep, whatever the plan asked for.
  const bool backs_up = keep_backup && file.exists;
  if (backs_up) {
    if (auto written = backup.write(file.path + ".bak", file.text, file.mode); !written)
      return refuse(written.why());
  }
  if (before_rename) before_rename();
  // What remains open is the time between this check and the rename below:
  // a writer that replaces the file in between still loses its change.
  if (!still_as_read(file)) return Replaced{true, {}};
  // The new text goes in before the backup, so a failure here leaves both the file and any earlier
  // FILE.bak as they were.
  if (auto renamed = replacement.rename_to(file.path); !renamed) return refuse(renamed.why());
  if (backs_up) {
    if (auto renamed = backup.rename_to(file.path + ".bak"); !renamed) {
      sync_directory(directory);
      // keep empties path_, so the destructor leaves the temporary file in place as the only copy
      // of the old text.
      return Replaced{false, renamed.why() + "; the previous content is in " + backup.keep()};
    }
  }
  sync_directory(directory);
  return Replaced{};
}

// Removing a file that is already missing succeeds. Otherwise the order is that of replace_file:
// callback, final check, then the change.
Outcome<Replaced> remove_file(const ConfigFile& file, const std::string& keep_directory,
                              const BeforeRename& before_rename) {
  if (!file.exists) return Replaced{};
  if (before_rename) before_rename();
  if (!still_as_read(file)) return Replaced{true, {}};
  if (::unlink(file.path.c_str()) != 0) return refuse("cannot remove " + file.path + ": " + errno_text());
  // The directories install made for the file, now empty: rmdir removes
  // nothing else.
  for (std::string directory = directory_of(file.path);
       directory != "." && directory != "/" && (file.path[0] != '/' || inside(directory, keep_directory));
       directory = directory_of(directory)) {
    // Fails on the first directory that still holds something, which ends the climb. An absolute
    // path also stops at keep_directory: with /h kept, an empty /h/.claude goes and /h stays. A
    // relative path stops at ".".
    if (::rmdir(directory.c_str()) != 0) break;
  }
  sync_directory(directory_of(file.path));
  return Replaced{};
}

// For reading without an edit: it follows links and does not ask who owns the file, but keeps the
// size limit of read_capped. A missing file is a refusal here, unlike in read_for_edit.
Outcome<std::string> read_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return refuse("cannot read " + path + ": " + errno_text());
  return read_capped(fd.get(), path);
}

}  // namespace hook::setup
