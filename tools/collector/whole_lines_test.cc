/*
 * Runs append_whole_line and cut_unterminated_last_line on real files in a private directory, and
 * the cut on a pipe as well. The files are read back through their path after the calls, so the
 * tests check the bytes left behind along with the returned result.
 */
#include "collector/whole_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/descriptors.h"
#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "support/test_collector.h"

namespace hook::collector {
namespace {

using testing::PrivateDirectory;
using testing::read_file;
using testing::write_file;

// Small, so that rows can sit exactly on the limit and one byte past it.
constexpr std::size_t kLongest = 20;  // the longest line, for these rows

TEST(WholeLines, CutsOffOnlyAnUnterminatedLastLineThatCouldBeARecord) {
  const std::string twenty(kLongest, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::size_t cut;      // bytes cut off, when it succeeds
    bool not_our_record;  // refused instead, and the file left alone
  };
  // "a\n" plus 20 bytes makes 22, and the 21 bytes read from the end still begin with the line
  // feed, so 20 are cut. One byte more pushes the line feed out of that window and the line is
  // refused. The terminated row passes although it is longer, because a final line feed settles
  // the matter before any length counts.
  const Case cases[] = {
      {"empty file", "", 0, false},
      {"whole lines", "a\nbc\n", 0, false},
      {"a blank last line", "a\n\n", 0, false},
      {"half a line after whole ones", "a\nbc\nhalf", 4, false},
      {"only half a line", "half", 4, false},
      {"the longest unterminated line", "a\n" + twenty, kLongest, false},
      {"the longest, alone in the file", twenty, kLongest, false},
      {"a line longer than any record, terminated", twenty + "yy\n", 0, false},
      {"one byte longer than any record", "a\n" + twenty + "y", 0, true},
      {"longer and alone in the file", twenty + "y", 0, true},
  };
  PrivateDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("out.jsonl");
    write_file(path, c.content);
    // The cut needs both directions: pread to look at the end, ftruncate to shorten the file.
    const UniqueFd file(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    const auto cut = cut_unterminated_last_line(file.get(), kLongest);
    if (c.not_our_record) {
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error(), TailError::NotOurRecord);
      EXPECT_EQ(read_file(path), c.content);
    } else {
      ASSERT_TRUE(cut);
      EXPECT_EQ(cut.value(), c.cut);
      EXPECT_EQ(read_file(path), c.content.substr(0, c.content.size() - c.cut));
    }
  }
}

TEST(WholeLines, LeavesAnythingButARegularFileAlone) {
  auto pipe = cloexec_pipe();
  ASSERT_TRUE(pipe.valid());
  ASSERT_EQ(::write(pipe.second.get(), "half", 4), 4);
  // fstat shows that this is no regular file, so the call returns before the pread, which fails on
  // a pipe.
  const auto cut = cut_unterminated_last_line(pipe.second.get(), kLongest);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut.value(), 0u);
}

TEST(WholeLines, AppendsTheWholeLine) {
  PrivateDirectory dir;
  const std::string path = dir.file("out.jsonl");
  write_file(path, "a\n");
  // O_APPEND puts the line after "a\n"; without it the write would start at offset 0 and overwrite
  // that.
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(append_whole_line(file.get(), "bc\n"));
  EXPECT_EQ(read_file(path), "a\nbc\n");
  // Nothing written at all: the file is as it was.
  const UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Writing to a read-only descriptor fails with a count of 0, which takes the path that does not
  // truncate.
  const auto failed = append_whole_line(read_only.get(), "de\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), WholeLineError::WriteFailed);
  EXPECT_EQ(read_file(path), "a\nbc\n");
}

}  // namespace
}  // namespace hook::collector
