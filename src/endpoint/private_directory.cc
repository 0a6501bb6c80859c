#include "endpoint/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace hook::endpoint {
namespace {

constexpr mode_t kGroupAndOtherBits = 077;

}  // namespace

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
  struct stat info {};
  if (!c_string || ::lstat(c_string->c_str(), &info) != 0) return fail(CollectorFailure::Unsafe);
  if (!S_ISDIR(info.st_mode)) return fail(CollectorFailure::Unsafe);
  if ((info.st_mode & kGroupAndOtherBits) != 0) return fail(CollectorFailure::Unsafe);
  if (info.st_uid != ::geteuid()) return fail(CollectorFailure::Unsafe);
  return {};
}

std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

}  // namespace hook::endpoint
