// The unified diff --dry-run prints.

#include "setup/line_diff.h"

#include <gtest/gtest.h>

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

TEST(LineDiff, EmptySidesAndMissingFinalLineBreaks) {
  EXPECT_EQ(unified_diff("same", "same", "a", "b"), "");
  EXPECT_EQ(unified_diff("", "x\n", "/dev/null", "f"), "--- /dev/null\n+++ f\n@@ -0,0 +1 @@\n+x\n");
  EXPECT_EQ(unified_diff("x", "", "f", "/dev/null"),
            "--- f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n\\ No newline at end of file\n");
}

}  // namespace
}  // namespace hook::setup
