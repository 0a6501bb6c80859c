/*
 * Pins down how report text is escaped. The first test runs a table of inputs through printable;
 * the second puts a control byte into every text column of one check and compares the whole line
 * from format_checks, padding included.
 */
#include "setup/doctor_report.h"

#include <gtest/gtest.h>

namespace hook::setup {
namespace {

// Text from a configuration file on its way to the terminal: printable ASCII
// and well-formed UTF-8 stay, everything a terminal could act on is escaped.
TEST(DoctorReport, PrintableEscapesEveryByteATerminalCouldActOn) {
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // without the split, the 2 of 2J would become part of \x9b.
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"plain path", "/usr/local/bin/hook-adapter", "/usr/local/bin/hook-adapter"},
      {"escape sequence and bell", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"carriage return and DEL", "a\rb\x7f", "a\\x0db\\x7f"},
      {"C1 control as UTF-8 (CSI)",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"8-bit CSI byte alone",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"well-formed UTF-8 kept", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82",
       "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82"},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"truncated sequence at the end", "x\xe2\x86", "x\\xe2\\x86"},
      {"backslash doubled, so escapes cannot be forged", "\\x1b", "\\\\x1b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printable(row.text), row.shown);
  }
}

TEST(DoctorReport, EveryColumnOfALineIsEscaped) {
  // The header ends at the first newline, and the one in the detail is escaped, so a single line
  // remains. The agent becomes five characters and gets eight spaces to fill its 13.
  const std::string table = format_checks({{"a\x1b", "b\r", CheckResult::Warn, "c\n", "d\x07"}});
  EXPECT_EQ(table.substr(table.find('\n') + 1),
            "a\\x1b        b\\x0d                WARN    c\\x0a  -> fix: d\\x07\n");
}

}  // namespace
}  // namespace hook::setup
