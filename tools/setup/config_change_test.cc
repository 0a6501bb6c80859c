// The lost update: a writer (the agent saving its settings) changes the file
// between install's read and its rename. The seam just before the final
// check puts the writer exactly there, so every case is deterministic.

#include "setup/config_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "setup/json_hooks_edit.h"
#include "support/test_collector.h"

namespace hook::setup {
namespace {

using hook::testing::PrivateDirectory;
using hook::testing::write_file;
namespace fs = std::filesystem;

const AgentWiring& claude() { return *find_wiring("claude-code"); }
const WiringValues kValues = {"/opt/bin/hook-adapter", "inst-1", "3", "/run/c/endpoint.json"};

// One-digit counters give texts of equal length, which rewrite_in_place_unseen needs: saved(0) and
// saved(4) differ in a single byte.
std::string saved(int counter) {
  return "{\"model\": \"opus\", \"saved\": " + std::to_string(counter) + "}\n";
}

// A failed read becomes text in parentheses, so the comparison fails with the reason in its
// message.
std::string contents(const std::string& path) {
  const auto text = read_text(path);
  return text ? text.value() : "(" + text.why() + ")";
}

// Sorted because directory_iterator promises no order. The tests compare the full list, so a
// leftover temporary file shows up as an extra name.
std::vector<std::string> directory_entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The ways a writer changes the file.
void replace_by_rename(const std::string& path, const std::string& text) {
  // Both files exist at once before the rename, so the path ends up with a different inode and the
  // identity comparison catches this writer.
  write_file(path + ".agent", text);
  ASSERT_EQ(::rename((path + ".agent").c_str(), path.c_str()), 0);
}

// Same inode, same size, and the modification time put back: only the bytes
// tell.
void rewrite_in_place_unseen(const std::string& path, const std::string& text) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // A different length would be noticed by its size, and the comparison of bytes would go
  // untested.
  ASSERT_EQ(static_cast<off_t>(text.size()), before.st_size);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Opened without O_TRUNC and written from offset 0, the file keeps its size throughout.
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
#if defined(__APPLE__)
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtimespec};
#else
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
#endif
  // This has to follow the write, which sets a new modification time of its own. UTIME_OMIT leaves
  // the access time alone.
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

struct Writer {
  const char* name;
  std::function<void(const std::string& path, const std::string& text)> change;
};

const Writer kWriters[] = {
    {"replaced by rename", replace_by_rename},
    {"rewritten in place, same size and time", rewrite_in_place_unseen},
};

// Covers each number of changes that can still succeed, 1 to 3. With 2 changes the first two
// attempts find the file altered and the third goes through, so start_overs is 2.
TEST(ConfigChange, StartsOverFromWhatAWriterSavedJustBeforeTheRename) {
  for (const Writer& writer : kWriters) {
    for (int changes = 1; changes <= kStartOvers; ++changes) {
      SCOPED_TRACE(std::string(writer.name) + ", " + std::to_string(changes) + " change(s)");
      PrivateDirectory directory;
      const std::string path = directory.file("settings.json");
      write_file(path, saved(0));
      int calls = 0;
      // The braces fill ChangeRequest in field order: wiring, values, path, keep_directory,
      // dry_run. codex_tables keeps its default of false.
      const auto done = change_configuration({&claude(), &kValues, path, directory.path(), false}, [&] {
        // The callback runs once per attempt, so calls numbers the attempts; past `changes` it
        // leaves the file alone.
        if (++calls <= changes) writer.change(path, saved(calls));
      });
      ASSERT_TRUE(done) << done.why();
      EXPECT_EQ(done->start_overs, changes);
      EXPECT_EQ(done->result, ChangeDone::Result::Written);
      // The writer's last save is in the file, with our hooks; FILE.bak is
      // what the successful attempt read.
      EXPECT_EQ(contents(path), install_json_hooks(saved(changes), claude(), kValues).value());
      EXPECT_EQ(contents(path + ".bak"), saved(changes));
      // Nothing else may remain: the temporary files of abandoned attempts are removed, and the
      // writer's .agent file was renamed away.
      EXPECT_EQ(directory_entries(directory.path()),
                (std::vector<std::string>{"settings.json", "settings.json.bak"}));
    }
  }
}

TEST(ConfigChange, RefusesAFileThatKeepsChangingAndLeavesNoTrace) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    PrivateDirectory directory;
    const std::string path = directory.file("settings.json");
    write_file(path, saved(0));
    // A backup from earlier shows that abandoned attempts do not touch it, since FILE.bak is
    // replaced only after the final check has passed.
    write_file(path + ".bak", "{\"older\": true}\n");
    int calls = 0;
    // This writer never stops, so attempts 1 to 4 all fail the final check and the loop runs out.
    const auto done = change_configuration({&claude(), &kValues, path, directory.path(), false},
                                           [&] { writer.change(path, saved(++calls)); });
    ASSERT_FALSE(done);
    EXPECT_NE(done.why().find("changed 4 times while hook-adapter-setup was editing it"), std::string::npos)
        << done.why();
    EXPECT_EQ(calls, kStartOvers + 1);
    // The writer's fourth save stands as it was written, without our hooks.
    EXPECT_EQ(contents(path), saved(kStartOvers + 1));
    EXPECT_EQ(contents(path + ".bak"), "{\"older\": true}\n");
    EXPECT_EQ(directory_entries(directory.path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak"}));
  }
}

// The first attempt finds only what install renders and plans a removal. The second reads the
// added setting, so the plan must turn into a write that takes out just the hooks.
TEST(ConfigChange, AFileOfOursThatGainsTheUsersContentIsNotRemoved) {
  PrivateDirectory directory;
  const std::string path = directory.file("settings.json");
  const std::string ours = render_configuration(claude(), kValues);
  write_file(path, ours);
  // The agent adds a setting of the user's to the file install created.
  std::string with_model = ours;
  // Offset 1 is just past the opening brace, which makes the setting the first member of the
  // object.
  with_model.insert(1, "\n  \"model\": \"opus\",");
  int calls = 0;
  const auto done = change_configuration({&claude(), nullptr, path, directory.path(), false}, [&] {
    if (++calls == 1) replace_by_rename(path, with_model);
  });
  ASSERT_TRUE(done) << done.why();
  EXPECT_EQ(done->start_overs, 1);
  EXPECT_EQ(done->result, ChangeDone::Result::Written);
  EXPECT_EQ(contents(path), remove_json_hooks(with_model, claude()).value());
  EXPECT_NE(contents(path).find("\"model\": \"opus\""), std::string::npos);
}

// Exercises the missing-file side of the final check: the first attempt read no file, so finding
// one before the rename counts as a change.
TEST(ConfigChange, AFileCreatedMeanwhileIsReadRatherThanOverwritten) {
  PrivateDirectory directory;
  const std::string path = directory.file("settings.json");
  int calls = 0;
  const auto done = change_configuration({&claude(), &kValues, path, directory.path(), false}, [&] {
    if (++calls == 1) write_file(path, saved(1));
  });
  ASSERT_TRUE(done) << done.why();
  EXPECT_EQ(done->start_overs, 1);
  EXPECT_EQ(contents(path), install_json_hooks(saved(1), claude(), kValues).value());
}

}  // namespace
}  // namespace hook::setup
