/*
 * Exercises the path splitting as plain text and the privacy check against real files made in a
 * temporary directory. Each refusal case breaks one requirement, such as type, permission bits or
 * owner, and expects Unsafe.
 */
#include "endpoint/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/foreign_listener.h"
#include "support/test_collector.h"

namespace hook::endpoint {
namespace {

using hook::testing::PrivateDirectory;

// Splitting never touches the file system, so ".." stays an ordinary component. In "a/b//." the
// empty piece and the final "." are dropped, "b" is the last component, and "a" remains. In
// ".//name" the leading "." is kept, so the result is ".".
TEST(ParentDirectory, SplitRules) {
  struct Case {
    std::string path;
    std::optional<std::string> directory;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt}, {"/", std::nullopt},      {"///", std::nullopt}, {"/.", std::nullopt},
      {"name", ""},  // a bare name: no directory test passes the empty path
      {"./name", "."},    {".//name", "."},         {"././name", "."},     {".", ""},
      {"/name", "/"},     {"//name", "/"},          {"/a/b/c", "/a/b"},    {"a/b", "a"},
      {"a//b", "a"},      {"a/./b", "a"},           {"a/b/", "a"},         {"a/b//.", "a"},
      {"a/../b", "a/.."}, {"/a/b/../c", "/a/b/.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_directory(c.path), c.directory) << '"' << c.path << '"';
  }
}

// The mode is masked with 077: 01700 and 02700 leave 0 and pass, while 0701 leaves 1 and is
// refused. The owner's bits play no part, hence 0500 passes too.
TEST(RequirePrivateDirectory, OnlyGroupAndOtherBitsMatter) {
  PrivateDirectory base;
  struct Case {
    mode_t mode;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {0700, true},  {01700, true}, {02700, true}, {0500, true},  {0755, false},
      {0750, false}, {0701, false}, {0711, false}, {0770, false}, {0702, false},
  };
  for (const auto& c : cases) {
    const std::string path = base.file("d");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The umask can take bits away from mkdir's mode but not from chmod's, so the exact mode is
    // set here.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto status = require_private_directory(path);
    EXPECT_EQ(status.ok(), c.accepted) << std::oct << c.mode;
    if (!status.ok()) {
      EXPECT_EQ(status.error(), CollectorFailure::Unsafe);
    }
    // Every case reuses the name "d", so the directory must be gone before the next mkdir.
    ASSERT_EQ(::rmdir(path.c_str()), 0);
  }
}

TEST(RequirePrivateDirectory, RefusesWhatIsNotOurOwnDirectory) {
  PrivateDirectory base;
  const std::string real = base.file("real");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), base.file("link").c_str()), 0);
  hook::testing::write_file(base.file("file"), "x", 0700);

  EXPECT_TRUE(require_private_directory(real).ok());
  // The last path has a NUL right after the name of a valid directory. Passed on as a C string it
  // would end there and be accepted, so it must be refused before lstat.
  for (const std::string& path : {base.file("link"), base.file("file"), base.file("missing"), std::string(),
                                  real + std::string(1, '\0') + "x"}) {
    const auto status = require_private_directory(path);
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error(), CollectorFailure::Unsafe) << path;
  }
}

TEST(RequirePrivateDirectory, LinksAboveTheLastComponentAreFollowed) {
  PrivateDirectory base;
  ASSERT_EQ(::mkdir(base.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(base.file("real/d").c_str(), 0700), 0);
  // The relative target is resolved from the link's own directory, so it names the "real" beside
  // it.
  ASSERT_EQ(::symlink("real", base.file("link").c_str()), 0);
  EXPECT_TRUE(require_private_directory(base.file("link/d")).ok());
}

TEST(RequirePrivateDirectory, RefusesAnotherOwner) {
  if (!hook::testing::ForeignListener::can_switch_user()) GTEST_SKIP() << "needs root";
  PrivateDirectory base;
  const std::string path = base.file("theirs");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // Giving a directory away needs root, hence the skip above. Its mode stays 0700, so the
  // permission test passes and only the owner can cause the refusal.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const auto status = require_private_directory(path);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), CollectorFailure::Unsafe);
}

}  // namespace
}  // namespace hook::endpoint
