// Where claude-code reads its personal project settings from a directory:
// the rules a run of claude-code 2.1.318 showed (tests/agents/claude_scopes.py),
// on repositories laid out by hand as git lays them out.

#include "setup/repository_root.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/test_collector.h"

namespace hook::setup {
namespace {

using hook::testing::PrivateDirectory;
using hook::testing::write_file;
namespace fs = std::filesystem;

TEST(ClaudePersonalDirectory, IsTheCanonicalRootOfTheRepositoryWhereverClaudeStarts) {
  PrivateDirectory top;
  const std::string home = top.file("home");
  const std::string main = top.file("main");
  const std::string worktree = top.file("wt");
  // A linked worktree as `git worktree add` leaves it: its .git names
  // main/.git/worktrees/wt, whose commondir leads back to main/.git and whose
  // gitdir points at the worktree's .git.
  const auto link_worktree = [&](const std::string& back) {
    fs::create_directories(main + "/.git/worktrees/wt");
    write_file(main + "/.git/worktrees/wt/commondir", "../..\n");
    write_file(main + "/.git/worktrees/wt/gitdir", back + "\n");
    fs::create_directories(worktree + "/sub");
    write_file(worktree + "/.git", "gitdir: " + main + "/.git/worktrees/wt\n");
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string here;
    std::string expected;
  } rows[] = {
      {"no repository", [&] { fs::create_directories(main + "/sub/dir"); }, main + "/sub/dir",
       main + "/sub/dir"},
      {"a subdirectory of a checkout",
       [&] {
         fs::create_directories(main + "/.git");
         fs::create_directories(main + "/sub/dir");
       },
       main + "/sub/dir", main},
      {"the checkout's root", [&] { fs::create_directories(main + "/.git"); }, main, main},
      {"a .git file without a worktree's commondir (a submodule)",
       [&] {
         fs::create_directories(main + "/sub/dir");
         write_file(main + "/.git", "gitdir: ../elsewhere/modules/main\n");
       },
       main + "/sub/dir", main},
      {"a linked worktree's subdirectory: the main checkout", [&] { link_worktree(worktree + "/.git"); },
       worktree + "/sub", main},
      {"a linked worktree whose gitdir points elsewhere: the worktree",
       [&] { link_worktree(top.file("other/.git")); }, worktree + "/sub", worktree},
      {"the repository is the home directory",
       [&] {
         fs::create_directories(home + "/.git");
         fs::create_directories(home + "/proj/sub");
       },
       home + "/proj/sub", home + "/proj/sub"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& directory : {home, main, worktree}) fs::remove_all(directory);
    row.arrange();
    EXPECT_EQ(claude_personal_directory(row.here, home), row.expected);
  }
}

// claude-code keeps the personal file at the root only while the current user
// owns the root, its .git and its .claude.
TEST(ClaudePersonalDirectory, StaysWhereClaudeStartsWhenTheRootIsAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a directory to another user needs root";
  for (const char* owned : {".git", ".claude"}) {
    SCOPED_TRACE(owned);
    PrivateDirectory top;
    const std::string here = top.file("sub");
    fs::create_directories(top.file(".git"));
    fs::create_directories(top.file(".claude"));
    fs::create_directories(here);
    EXPECT_EQ(claude_personal_directory(here, "/nonexistent"), top.path());
    ASSERT_EQ(::chown(top.file(owned).c_str(), 65534, 65534), 0);
    EXPECT_EQ(claude_personal_directory(here, "/nonexistent"), here);
  }
}

}  // namespace
}  // namespace hook::setup
