/*
 * Keeps an output file made of whole lines, both while it is written and when it is taken up
 * again. append_whole_line writes a line and, if that stops part-way, shortens the file by the
 * bytes that got through. cut_unterminated_last_line reads just the file's end and truncates after
 * the last line feed found there. Both get the size from is_regular_file before they truncate.
 */
#include "collector/whole_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/io.h"
#include "base/outcome_table.h"

namespace hook::collector {
namespace {

constexpr std::array<OutcomeText<TailError>, 2> kTailErrorTexts{{
    {TailError::Unreadable, "Unreadable", "the end of the output file could not be read or cut off"},
    {TailError::NotOurRecord, "NotOurRecord",
     "the output file ends in an unterminated line longer than any envelope: not a record of a collector"},
}};
static_assert(in_ordinal_order(kTailErrorTexts));

// Sets size only when it returns true; a failed fstat counts as no regular file.
bool is_regular_file(int fd, off_t& size) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = status.st_size;
  return true;
}

}  // namespace

const char* to_string(TailError error) { return outcome_text(kTailErrorTexts, error).name; }
const char* message(TailError error) { return outcome_text(kTailErrorTexts, error).message; }

Status<WholeLineError> append_whole_line(int fd, std::string_view line) {
  const IoResult written = write_all(fd, line);
  if (written) return {};
  // Nothing got through, so there is nothing to cut back, whatever fd is.
  if (written.count == 0) return fail(WholeLineError::WriteFailed);
  // The file is appended to, so what got through is its last `count` bytes.
  off_t size = 0;
  if (!is_regular_file(fd, size)) return fail(WholeLineError::CutBackFailed);
  // If 7 bytes of a line reached a file of 100, size is 107 and before is 100. This counts on no
  // other writer appending in between.
  const off_t before = size - static_cast<off_t>(written.count);
  if (before < 0 || retry_on_interrupt([&] { return ::ftruncate(fd, before); }) != 0) {
    return fail(WholeLineError::CutBackFailed);
  }
  return fail(WholeLineError::WriteFailed);
}

Result<std::size_t, TailError> cut_unterminated_last_line(int fd, std::size_t longest_line) {
  off_t size = 0;
  if (!is_regular_file(fd, size) || size == 0) return std::size_t{0};
  // The unterminated end of a record is at most `longest_line` bytes, so its
  // line feed, if any, is within the last longest_line + 1.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<off_t>(size, static_cast<off_t>(longest_line) + 1));
  std::string tail(tail_size, '\0');
  const off_t tail_start = size - static_cast<off_t>(tail_size);
  const ssize_t got = retry_on_interrupt([&] { return ::pread(fd, tail.data(), tail.size(), tail_start); });
  // A short read, as when the file shrank after the fstat, is refused too: the cut would rest on
  // bytes that were not read.
  if (got != static_cast<ssize_t>(tail.size())) return fail(TailError::Unreadable);
  if (tail.back() == '\n') return std::size_t{0};
  const std::size_t last_feed = tail.rfind('\n');
  // No line feed within the last longest_line + 1 bytes: longer than any record.
  if (last_feed == std::string::npos && tail_size > longest_line) return fail(TailError::NotOurRecord);
  // For "a\nbc\nhalf" with longest_line 20, tail_start is 0, last_feed is 4 and keep is 5, so 4 of
  // 9 bytes go. With no line feed, the tail is the whole file here and keep is 0.
  const off_t keep = last_feed == std::string::npos ? 0 : tail_start + static_cast<off_t>(last_feed) + 1;
  if (retry_on_interrupt([&] { return ::ftruncate(fd, keep); }) != 0) return fail(TailError::Unreadable);
  return static_cast<std::size_t>(size - keep);
}

}  // namespace hook::collector
