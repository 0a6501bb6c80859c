#include "endpoint/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hook::endpoint {
namespace {

constexpr mode_t kGroupAndOtherBits = 077;

// What of `mode`'s group and other bits is set (one at least must be).
const char* permission_problem(std::uint32_t mode) {
  // The first bit that matters most to a user: reading, then writing, then
  // searching, by group before others.
  if ((mode & 040) != 0) return "readable by group";
  if ((mode & 020) != 0) return "writable by group";
  if ((mode & 010) != 0) return "searchable by group";
  if ((mode & 004) != 0) return "readable by others";
  if ((mode & 002) != 0) return "writable by others";
  return "searchable by others";
}

}  // namespace

const char* file_type_name(std::uint32_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISREG(mode)) return "a regular file";
  return "a file of unknown type";
}

std::optional<std::string> parent_directory(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  // The components are joined as they are found; the last one is cut off at
  // the end. One string, sized once, and no list of components.
  std::string directory = absolute ? "/" : "";
  directory.reserve(path.size());
  std::size_t before_last = std::string::npos;  // the length before the last component
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view component = path.substr(pos, end - pos);
    const bool leading = pos == 0;  // only a relative path has a component at 0
    if (!component.empty() && (component != "." || leading)) {
      const bool first = before_last == std::string::npos;
      before_last = directory.size();
      if (!first) directory += '/';
      directory += component;
    }
    pos = end + 1;
  }
  if (before_last == std::string::npos) return std::nullopt;
  directory.resize(before_last);
  return directory;
}

Status<CollectorFailure> require_private_directory(std::string_view path) {
  auto c_string = c_path(path);
  if (!c_string) return fail(CollectorFailure::Unsafe, describe("directory path holds a NUL byte"));
  if (path.empty()) return fail(CollectorFailure::Unsafe, describe("the directory path is empty"));
  struct stat info {};
  if (::lstat(c_string->c_str(), &info) != 0) {
    return fail(CollectorFailure::Unsafe,
                describe("directory ", path, " cannot be examined: ", ErrnoText{errno}));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(CollectorFailure::Unsafe,
                describe("directory ", path, " is ", file_type_name(info.st_mode), ", not a directory"));
  }
  return require_ours_alone("directory ", path, info);
}

Status<CollectorFailure> require_ours_alone(std::string_view what, std::string_view path,
                                            const struct stat& info) {
  const std::uint32_t mode = info.st_mode & 07777;
  if ((info.st_mode & kGroupAndOtherBits) != 0) {
    return fail(CollectorFailure::Unsafe,
                describe(what, path, " is ", permission_problem(mode), " (mode ", Octal{mode}, ")"));
  }
  if (info.st_uid != ::geteuid()) {
    return fail(CollectorFailure::Unsafe,
                describe(what, path, " is owned by uid ", std::uint32_t{info.st_uid},
                         ", not by this user (uid ", std::uint32_t{::geteuid()}, ")"));
  }
  return {};
}

std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

}  // namespace hook::endpoint
