#pragma once

// The output holds whole lines only: a reader never sees half an envelope,
// and the next one is never glued onto one. A write that fails part-way (a
// full disk) is cut back off the file, and a collector that starts on a file
// whose last line has no line feed (a write cut short by a crash, or by a
// cut-back that failed too) cuts that line off: it was never acknowledged,
// since an envelope is acknowledged only once its whole line is written.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace hook::collector {

enum class WholeLineError : std::uint8_t {
  WriteFailed,    // the line was not written; the file is as it was before
  CutBackFailed,  // the line was not written, and part of it stayed in the file
};

// Appends `line` (ending in a line feed) with as many writes as it takes. If
// one fails after part of the line reached a regular file, the file is cut
// back to its length before the line. (A pipe or terminal keeps what got
// through; its reader sees the collector stop.)
Status<WholeLineError> append_whole_line(int fd, std::string_view line);

enum class TailError : std::uint8_t {
  Unreadable,    // the file's end could not be read, or not cut
  NotOurRecord,  // the unterminated end is longer than any line this collector writes
};

const char* message(TailError error);
const char* to_string(TailError error);

// Makes a regular file end with a whole line: cuts off whatever follows its
// last line feed (the whole content when it has none). `longest_line` is the
// longest line a collector writes without its line feed; a longer
// unterminated end is someone else's and is left alone (NotOurRecord). The
// number of bytes cut off; 0 for a file that already ends with a line feed,
// an empty file, or no regular file at all.
Result<std::size_t, TailError> cut_unterminated_last_line(int fd, std::size_t longest_line);

}  // namespace hook::collector
