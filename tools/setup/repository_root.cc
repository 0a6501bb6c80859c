#include "setup/repository_root.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"

namespace hook::setup {
namespace {

// A .git file or a worktree's commondir and gitdir hold one short line.
constexpr std::size_t kMaxPointerBytes = 4096;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The file's text, whitespace trimmed; nothing when it is not a small
// regular file.
std::optional<std::string> pointer_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  char buffer[kMaxPointerBytes];
  const IoResult read = read_all(fd.get(), std::span<char>(buffer, sizeof buffer));
  if (!read || read.count == sizeof buffer) return std::nullopt;
  return trimmed(std::string(buffer, read.count));
}

// `path` taken from `base` as node's path.resolve does: by its words, "." and
// ".." folded, no link followed.
std::string resolved(const std::string& base, const std::string& path) {
  const std::string joined = !path.empty() && path[0] == '/' ? path : base + "/" + path;
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= joined.size();) {
    const std::size_t end = std::min(joined.find('/', at), joined.size());
    const std::string word = joined.substr(at, end - at);
    if (word == "..") {
      if (!words.empty()) words.pop_back();
    } else if (!word.empty() && word != ".") {
      words.push_back(word);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& word : words) out += "/" + word;
  return out.empty() ? "/" : out;
}

std::string real(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) == nullptr ? path : std::string(buffer);
}

bool owned_by_me(const std::string& path, bool may_be_absent) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return may_be_absent && errno == ENOENT;
  return info.st_uid == ::geteuid();
}

}  // namespace

std::string repository_root(const std::string& here) {
  for (std::string directory = here;; directory = parent_of(directory)) {
    struct stat info;
    const std::string git = (directory == "/" ? std::string() : directory) + "/.git";
    if (::lstat(git.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
      return directory;
    if (directory == "/") return {};
  }
}

std::string canonical_repository_root(const std::string& root) {
  // A linked worktree's .git reads "gitdir: MAIN/.git/worktrees/NAME"; that
  // directory's commondir leads to MAIN/.git, and its gitdir back to this
  // .git. Anything else that does not check out leaves the root as it is.
  const std::optional<std::string> pointer = pointer_text(root + "/.git");
  if (!pointer || pointer->rfind("gitdir:", 0) != 0) return root;
  const std::string worktree_git = resolved(root, trimmed(pointer->substr(7)));
  const std::optional<std::string> common = pointer_text(worktree_git + "/commondir");
  if (!common || common->empty()) return root;
  const std::string common_git = resolved(worktree_git, *common);
  if (parent_of(worktree_git) != common_git + "/worktrees") return root;
  const std::optional<std::string> back = pointer_text(worktree_git + "/gitdir");
  if (!back || back->empty() || real(resolved(worktree_git, *back)) != real(root) + "/.git") return root;
  const std::size_t slash = common_git.rfind('/');
  if (common_git.substr(slash + 1) != ".git") {
    // A bare repository's worktree: its own directory is the root.
    struct stat info;
    return ::lstat((common_git + "/.git").c_str(), &info) == 0 ? root : real(common_git);
  }
  return real(parent_of(common_git));
}

std::string claude_personal_directory(const std::string& here, const std::string& home) {
  const std::string root = repository_root(here);
  if (root.empty()) return here;
  std::string canonical = canonical_repository_root(root);
  if (canonical == here || (!home.empty() && canonical == real(home))) return here;
  // claude-code keeps its personal settings where the current user owns
  // everything that decides the place.
  if (!owned_by_me(canonical, false) || !owned_by_me(canonical + "/.git", false) ||
      !owned_by_me(canonical + "/.claude", true))
    return here;
  return canonical;
}

}  // namespace hook::setup
