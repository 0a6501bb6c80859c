#pragma once

// The collector's private directory. The adapter trusts a descriptor only in
// a directory that is the user's own and closed to everyone else, so the
// collector makes sure of the same before it puts anything there.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hook::collector {

enum class DirectoryError : std::uint8_t {
  CannotCreate,   // missing and could not be made (parent missing, no permission, ...)
  NotPrivate,     // exists, but is not a directory of ours closed to group and others
  CannotResolve,  // its canonical path could not be found
};

const char* message(DirectoryError error);
const char* to_string(DirectoryError error);

// Creates `dir` with mode 0700 when it does not exist (its parent must), and
// accepts an existing one only when it is a private directory of the
// effective user (not a symbolic link, no group or other permission bit).
// Gives the canonical absolute path, every symbolic link above resolved: the
// path whose digest binds the descriptor to the directory.
Result<std::string, DirectoryError> prepare_collector_directory(std::string_view dir);

}  // namespace hook::collector
