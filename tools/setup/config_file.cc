#include "setup/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/io.h"
#include "base/unique_fd.h"
#include "setup/agent_layers.h"

namespace hook::setup {
namespace {

std::string errno_text() { return std::strerror(errno); }

std::string mode_text(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777);
  return buffer;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

bool inside(const std::string& path, const std::string& directory) {
  return !directory.empty() && path.size() > directory.size() &&
         path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}

Outcome<Done> make_directories(const std::string& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Done{};
    return refuse(directory + " is not a directory");
  }
  if (directory != "/" && directory != ".") {
    if (auto parent = make_directories(directory_of(directory)); !parent) return parent;
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse("cannot create " + directory + ": " + errno_text());
  }
  return Done{};
}

// Writes `text` under `path` through a temporary file and a rename.
Outcome<Done> write_atomically(const std::string& path, std::string_view text, unsigned mode) {
  const std::string directory = directory_of(path);
  std::string temporary = directory + "/.hook-adapter-setup.XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return refuse("cannot create a temporary file in " + directory + ": " + errno_text());
  const bool written =
      hook::write_all(fd.get(), text).ok() && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  const std::string why = errno_text();
  fd.reset();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = written ? errno_text() : why;
    ::unlink(temporary.c_str());
    return refuse("cannot write " + path + ": " + reason);
  }
  UniqueFd directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_fd.valid()) ::fsync(directory_fd.get());
  return Done{};
}

}  // namespace

Outcome<std::string> configuration_path(const AgentWiring& wiring, Scope scope) {
  const std::string home = environment("HOME");
  if (scope == Scope::User && home.empty()) return refuse("HOME is not set");
  const bool user = scope == Scope::User;
  switch (wiring.form) {
    case ConfigForm::JsonExecForm: return (user ? home + "/" : std::string()) + ".claude/settings.json";
    case ConfigForm::JsonShellForm: {
      if (!user) return std::string(".codex/hooks.json");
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

Outcome<ConfigFile> read_for_edit(const std::string& path) {
  ConfigFile file;
  file.path = path;
  struct stat link_info;
  if (::lstat(path.c_str(), &link_info) != 0) {
    if (errno == ENOENT) return file;
    return refuse("cannot examine " + path + ": " + errno_text());
  }
  if (S_ISLNK(link_info.st_mode)) {
    const std::string target = canonical(path);
    const std::string home = canonical(environment("HOME"));
    struct stat target_info;
    if (target.empty() || ::stat(target.c_str(), &target_info) != 0) {
      return refuse(path + " is a symbolic link to nothing that exists; edit or remove the link by hand");
    }
    if (!S_ISREG(target_info.st_mode) || target_info.st_uid != ::geteuid() || !inside(target, home)) {
      return refuse(path + " is a symbolic link to " + target +
                    ", which is not a file of yours inside your home directory; edit it by hand");
    }
    file.path = target;
  }
  struct stat info;
  if (::stat(file.path.c_str(), &info) != 0) return refuse("cannot examine " + path + ": " + errno_text());
  if (!S_ISREG(info.st_mode)) return refuse(path + " is not a regular file");
  if (info.st_uid != ::geteuid()) return refuse(path + " belongs to another user");
  if ((info.st_mode & S_IWUSR) == 0) {
    return refuse(path + " is read-only (mode " + mode_text(info.st_mode) + "); make it writable first");
  }
  auto text = read_text(file.path);
  if (!text) return refuse(text.why());
  file.exists = true;
  file.text = std::move(text.value());
  file.mode = info.st_mode & 07777;
  return file;
}

Outcome<Done> replace_file(const ConfigFile& file, std::string_view text) {
  if (auto made = make_directories(directory_of(file.path)); !made) return made;
  if (file.exists) {
    if (auto backup = write_atomically(file.path + ".bak", file.text, file.mode); !backup) return backup;
  }
  return write_atomically(file.path, text, file.mode);
}

Outcome<Done> remove_file(const ConfigFile& file) {
  if (!file.exists) return Done{};
  if (auto backup = write_atomically(file.path + ".bak", file.text, file.mode); !backup) return backup;
  if (::unlink(file.path.c_str()) != 0) return refuse("cannot remove " + file.path + ": " + errno_text());
  return Done{};
}

Outcome<std::string> read_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return refuse("cannot read " + path + ": " + errno_text());
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = retry_on_interrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) return refuse("cannot read " + path + ": " + errno_text());
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace hook::setup
