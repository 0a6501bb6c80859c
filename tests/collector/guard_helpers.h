#pragma once

// Helpers of the collector guard tests: a directory's entries, and a body
// run by a child that has become uid and gid 65534.

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/foreign_listener.h"
#include "support/test_collector.h"

namespace hook::testing {

constexpr uid_t kNobody = ForeignListener::kNobody;

inline std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

inline struct stat status_of(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

// In a child process: drops every group and becomes uid and gid 65534, or
// ends the child with status 125.
inline void become_nobody_or_exit() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
}

// Runs `body` in a child that has become uid and gid 65534; the child's exit
// status (or 128 + its signal).
inline int as_nobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_nobody_or_exit();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace hook::testing
