#include "collector/collector_directory.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "endpoint/private_directory.h"

namespace hook::collector {

const char* to_string(DirectoryError error) {
  switch (error) {
    case DirectoryError::CannotCreate: return "the directory could not be created";
    case DirectoryError::NotPrivate:
      return "not a private directory of this user (it must be a real directory, owned by the "
             "effective user, with no permission bit for group or others)";
    case DirectoryError::CannotResolve: return "the directory's canonical path could not be resolved";
  }
  return "?";
}

Result<std::string, DirectoryError> prepare_collector_directory(std::string_view dir) {
  const std::string path(dir);
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away; the mode must be exactly ours.
    if (::chmod(path.c_str(), 0700) != 0) return fail(DirectoryError::CannotCreate);
  } else if (errno != EEXIST) {
    return fail(DirectoryError::CannotCreate);
  }
  if (!endpoint::require_private_directory(path)) return fail(DirectoryError::NotPrivate);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return fail(DirectoryError::CannotResolve);
  return std::string(resolved);
}

}  // namespace hook::collector
