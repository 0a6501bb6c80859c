#pragma once

// Changes the process's working directory for one test scope and restores it
// however the scope ends.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace hook::testing {

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) {
    EXPECT_NE(::getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(::chdir(path.c_str()), 0) << path;
  }
  ~ScopedWorkingDirectory() { EXPECT_EQ(::chdir(saved_), 0); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  char saved_[4096] = {};
};

}  // namespace hook::testing
