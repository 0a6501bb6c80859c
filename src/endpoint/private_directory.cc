#include "endpoint/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace hook::endpoint {
namespace {

constexpr mode_t kGroupAndOtherBits = 077;

}  // namespace

std::optional<std::string> parent_directory(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> components;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view component = path.substr(pos, end - pos);
    const bool leading = pos == 0;  // only a relative path has a component at 0
    if (!component.empty() && (component != "." || leading)) components.push_back(component);
    pos = end + 1;
  }
  if (components.empty()) return std::nullopt;
  components.pop_back();

  std::string directory = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) directory += '/';
    directory += components[i];
  }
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
