/*
 * Runs prepare_collector_directory against real directories, files and links under a fresh private
 * base for each test. The cases cover creation under a hostile umask, resolving links above the
 * directory, and the refusals with their error codes. Modes are read back from the file system,
 * not taken from the result.
 */
#include "collector/collector_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_collector.h"

namespace hook::collector {
namespace {

class CollectorDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = dir_.path(); }

  mode_t mode_of(const std::string& path) const {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Drops the file type and keeps the permission and special bits; lstat reports a link itself,
    // not its target.
    return status.st_mode & 07777;
  }

  testing::PrivateDirectory dir_;
  std::string base_;
};

TEST_F(CollectorDirectoryTest, CreatesAMissingDirectoryWithModeExactly0700) {
  const std::string dir = base_ + "/collector";
  // Under this mask mkdir's 0700 becomes 0000, so only the later chmod can give 0700. The mask
  // belongs to the whole process and is restored before any assertion can leave the test.
  const mode_t old_mask = ::umask(0777);  // a umask that would leave the owner no access
  const auto prepared = prepare_collector_directory(dir);
  ::umask(old_mask);
  ASSERT_TRUE(prepared);
  // Holds only while base_ is itself a canonical path.
  EXPECT_EQ(prepared.value(), dir);
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(CollectorDirectoryTest, GivesTheCanonicalPathThroughLinksAbove) {
  ASSERT_EQ(::mkdir((base_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((base_ + "/real").c_str(), (base_ + "/link").c_str()), 0);
  char resolved_base[PATH_MAX];
  ASSERT_NE(::realpath(base_.c_str(), resolved_base), nullptr);
  // The link is above the last component, which is allowed; the result must lose both the link and
  // the "./".
  const auto prepared = prepare_collector_directory(base_ + "/link/./collector");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared.value(), std::string(resolved_base) + "/real/collector");
}

TEST_F(CollectorDirectoryTest, RefusesAnExistingDirectoryThatIsNotPrivate) {
  struct Case {
    const char* name;
    mode_t mode;
    bool accepted;
  };
  // 0500 passes although the owner cannot write, since only group and other bits count; 0701 fails
  // for a single bit.
  for (const Case& c : {Case{"0700", 0700, true}, Case{"0500", 0500, true}, Case{"0750", 0750, false},
                        Case{"0701", 0701, false}, Case{"0777", 0777, false}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = base_ + "/d" + c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so chmod sets the exact one.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    const auto prepared = prepare_collector_directory(dir);
    EXPECT_EQ(static_cast<bool>(prepared), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(prepared.error(), DirectoryError::NotPrivate);
    }
    EXPECT_EQ(mode_of(dir), c.mode) << "an existing directory's mode is never changed";
  }
}

TEST_F(CollectorDirectoryTest, RefusesALinkAFileAndAMissingParent) {
  ASSERT_EQ(::mkdir((base_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((base_ + "/real").c_str(), (base_ + "/link").c_str()), 0);
  EXPECT_EQ(prepare_collector_directory(base_ + "/link").error(), DirectoryError::NotPrivate);
  // close succeeds only on a valid descriptor, so this checks creat as well.
  ASSERT_EQ(::close(::creat((base_ + "/file").c_str(), 0600)), 0);
  EXPECT_EQ(prepare_collector_directory(base_ + "/file").error(), DirectoryError::NotPrivate);
  EXPECT_EQ(prepare_collector_directory(base_ + "/missing/collector").error(), DirectoryError::CannotCreate);
}

}  // namespace
}  // namespace hook::collector
