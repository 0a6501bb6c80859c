#pragma once

// PrivateDirectory and write_file lay out the files of a test: a directory
// of mode 0700 removed with everything in it, and files of an exact mode.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace hook::testing {

// A directory of mode 0700 made with mkdtemp under /tmp (or at a given path),
// removed with everything in it on destruction.
class PrivateDirectory {
 public:
  PrivateDirectory();
  // Makes `path` (mode 0700); its parent must exist. Removed on destruction.
  explicit PrivateDirectory(std::string path);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Creates or truncates `path`, writes `bytes`, and sets exactly `mode`
// (regardless of the umask). Fails the current test on error.
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace hook::testing
