/*
 * Gives tests a directory tree that lasts as long as its owning object, and files written whole
 * before they get their final mode. Failures are reported to GoogleTest, not thrown.
 */
#include "support/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/io.h"
#include "base/unique_fd.h"

namespace hook::testing {

PrivateDirectory::PrivateDirectory() {
  std::string name = "/tmp/hook-test-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = name;
}

PrivateDirectory::PrivateDirectory(std::string path) : path_(std::move(path)) {
  // The umask can clear bits from mkdir's mode, so chmod sets 0700 again.
  if (::mkdir(path_.c_str(), 0700) != 0 || ::chmod(path_.c_str(), 0700) != 0) {
    ADD_FAILURE() << "mkdir " << path_ << ": " << std::strerror(errno);
  }
}

PrivateDirectory::~PrivateDirectory() {
  // Passing an error_code keeps remove_all from throwing a filesystem error out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string PrivateDirectory::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  ::unlink(path.c_str());  // also when a read-only file is there
  // Opening with 0600 and applying `mode` last lets even a 0400 file be filled through the open
  // descriptor.
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid()) << "create " << path << ": " << std::strerror(errno);
  ASSERT_TRUE(hook::write_all(file.get(), bytes).ok()) << "write " << path;
  ASSERT_EQ(::fchmod(file.get(), mode), 0) << "chmod " << path;
}

}  // namespace hook::testing
