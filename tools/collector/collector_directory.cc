/*
 * Makes or checks the directory, then gives its canonical path. The steps run in a fixed order:
 * create, check that it is private, resolve. The first one that fails decides the error, with the
 * system's reason as detail where a system call failed.
 */
#include "collector/collector_directory.h"

#include "base/outcome_table.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "endpoint/private_directory.h"

namespace hook::collector {

namespace {

constexpr std::array<OutcomeText<DirectoryError>, 3> kDirectoryErrorTexts{{
    {DirectoryError::CannotCreate, "CannotCreate", "the directory could not be created"},
    {DirectoryError::NotPrivate, "NotPrivate",
     "not a private directory of this user (it must be a real directory, owned by the "
     "effective user, with no permission bit for group or others)"},
    {DirectoryError::CannotResolve, "CannotResolve", "the directory's canonical path could not be resolved"},
}};
static_assert(in_ordinal_order(kDirectoryErrorTexts));

}  // namespace

const char* to_string(DirectoryError error) { return outcome_text(kDirectoryErrorTexts, error).name; }
const char* message(DirectoryError error) { return outcome_text(kDirectoryErrorTexts, error).message; }

Result<std::string, DirectoryError> prepare_collector_directory(std::string_view dir) {
  const std::string path(dir);
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away; the mode must be exactly ours.
    if (::chmod(path.c_str(), 0700) != 0)
      return fail(DirectoryError::CannotCreate, describe("chmod: ", ErrnoText{errno}));
  } else if (errno != EEXIST) {
    // EEXIST is no failure: whatever has the name, even a file or a link, goes on to the check
    // below.
    return fail(DirectoryError::CannotCreate, describe("mkdir: ", ErrnoText{errno}));
  }
  // Must come before realpath, which would follow a link at `path` itself and so hide it from this
  // check.
  if (auto private_dir = endpoint::require_private_directory(path); !private_dir) {
    return fail(DirectoryError::NotPrivate, Detail(private_dir.detail()));
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return fail(DirectoryError::CannotResolve, describe("realpath: ", ErrnoText{errno}));
  }
  return std::string(resolved);
}

}  // namespace hook::collector
