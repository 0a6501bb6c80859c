// The unified diff --dry-run prints.

#include "setup/line_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace hook::setup {
namespace {

TEST(LineDiff, HunksCarryThreeLinesOfContextAndMergeWhenClose) {
  const std::string old_text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n";
  const std::string new_text = "1\n2\nthree\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n16\nseventeen\n";
  EXPECT_EQ(unified_diff(old_text, new_text, "a", "b"),
            "--- a\n+++ b\n"
            "@@ -1,6 +1,6 @@\n 1\n 2\n-3\n+three\n 4\n 5\n 6\n"
            "@@ -12,5 +12,5 @@\n 12\n 13\n 14\n-15\n 16\n+seventeen\n");
  EXPECT_EQ(unified_diff("a\nb\n", "a\nx\nb\n", "o", "n"), "--- o\n+++ n\n@@ -1,2 +1,3 @@\n a\n+x\n b\n");
}

// A range of one line is written without its length ("+1"), and an empty side as "0,0".
TEST(LineDiff, EmptySidesAndMissingFinalLineBreaks) {
  EXPECT_EQ(unified_diff("same", "same", "a", "b"), "");
  EXPECT_EQ(unified_diff("", "x\n", "/dev/null", "f"), "--- /dev/null\n+++ f\n@@ -0,0 +1 @@\n+x\n");
  EXPECT_EQ(unified_diff("x", "", "f", "/dev/null"),
            "--- f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n\\ No newline at end of file\n");
}

// getline drops the line break, so a last line with a break and one without look the same here.
// The random texts end each line with a break, so nothing is lost for them.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Applies a unified diff to `old_lines`; counts its changed lines.
std::vector<std::string> apply(const std::vector<std::string>& old_lines, const std::string& diff,
                               std::size_t& changed) {
  std::vector<std::string> result;
  std::size_t next_old = 0;  // old lines copied so far
  changed = 0;
  for (const std::string& line : lines(diff)) {
    // Matching the file headers by prefix works because the random texts hold one-letter lines: a
    // removed line is "-a", never "---".
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) continue;
    if (line.rfind("@@ -", 0) == 0) {
      std::size_t start = std::stoul(line.substr(4));
      const std::size_t comma = line.find(',');
      const std::size_t space = line.find(' ', 4);
      // A comma past the first space belongs to the new range: in "@@ -1 +1,2 @@" the old length
      // is left out and means one.
      const bool empty = comma < space && std::stoul(line.substr(comma + 1)) == 0;
      // The start counts from one, so "-12,5" means 11 lines are copied first. With no old lines
      // it names the line before the insertion and is already the count.
      start = empty ? start : start - 1;
      while (next_old < start) result.push_back(old_lines[next_old++]);
      continue;
    }
    const std::string body = line.substr(1);
    if (line[0] == ' ') {
      EXPECT_EQ(old_lines.at(next_old), body);
      result.push_back(old_lines[next_old++]);
    } else if (line[0] == '-') {
      EXPECT_EQ(old_lines.at(next_old), body);
      ++next_old;
      ++changed;
    } else {
      result.push_back(body);
      ++changed;
    }
  }
  while (next_old < old_lines.size()) result.push_back(old_lines[next_old++]);
  return result;
}

// The fewest changed lines: n + m - 2 * LCS, the quadratic way.
std::size_t fewest_changes(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // lcs[i][j] is the longest common subsequence of a from i and b from j. The extra row and column
  // of zeros are the ends, so filling runs backwards.
  std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  return a.size() + b.size() - 2 * lcs[0][0];
}

TEST(LineDiff, EveryDiffRebuildsTheNewTextWithTheFewestChangedLines) {
  // The fixed seed repeats the same texts in each run, so a failure can be reproduced.
  std::mt19937 random(20261217);
  for (int round = 0; round < 3000; ++round) {
    auto text = [&] {
      std::string out;
      const int count = static_cast<int>(random() % 24);
      for (int i = 0; i < count; ++i) out += std::string(1, static_cast<char>('a' + random() % 4)) + "\n";
      return out;
    };
    const std::string old_text = text();
    const std::string new_text = text();
    SCOPED_TRACE(old_text + "=>\n" + new_text);
    std::size_t changed = 0;
    const std::vector<std::string> rebuilt =
        apply(lines(old_text), unified_diff(old_text, new_text, "a", "b"), changed);
    ASSERT_EQ(rebuilt, lines(new_text));
    // Rebuilding alone would also accept a diff that removes and adds every line; the count rules
    // that out.
    ASSERT_EQ(changed, fewest_changes(lines(old_text), lines(new_text)));
  }
}

// A settings file of 35,000 lines changed at both ends: the middle, which
// the diff must search, is the whole file.
TEST(LineDiff, ALargeFileChangedAtBothEndsGivesTwoHunks) {
  std::string old_text = "{\n";
  for (int i = 0; i < 35000 - 2; ++i) old_text += "  \"line " + std::to_string(i) + "\": 0,\n";
  old_text += "}\n";
  std::string new_text = old_text;
  new_text.insert(2, "  \"first\": 1,\n");
  new_text.insert(new_text.size() - 2, "  \"last\": 2\n");
  const std::string diff = unified_diff(old_text, new_text, "a", "b");
  EXPECT_EQ(diff.rfind("--- a\n+++ b\n@@ -1,4 +1,5 @@\n {\n+  \"first\": 1,\n", 0), 0u)
      << diff.substr(0, 200);
  EXPECT_TRUE(
      diff.ends_with("@@ -34997,4 +34998,5 @@\n   \"line 34995\": 0,\n   \"line 34996\": 0,\n"
                     "   \"line 34997\": 0,\n+  \"last\": 2\n }\n"))
      << diff;
}

}  // namespace
}  // namespace hook::setup
