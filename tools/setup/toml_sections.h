#pragma once

// Where each table of a TOML text lies, so that one table can be cut or
// replaced while every other byte stays as the user wrote it. The text is
// read line by line as TOML reads it: strings (multi-line ones included),
// comments and values that span lines (arrays) never start a header.
//
// A section runs from its header line to the next header line. Its own lines
// end after the last line that holds a key: the blank lines and comments that
// follow it usually speak of the next table, so they are not the section's.

#include <string>
#include <string_view>
#include <vector>

#include "setup/outcome.h"

namespace hook::setup {

struct TomlSection {
  bool array = false;             // [[...]]; false for [...] and for the root
  std::vector<std::string> path;  // the header's keys, decoded; empty for the root
  std::size_t begin = 0;          // start of the header line
  std::size_t body = 0;           // start of the line after the header
  std::size_t own_end = 0;        // one past the line break of its last line holding a key; `body` if none
  std::size_t end = 0;            // start of the next header line, or the end of the text
};

// The root (the text before the first header, possibly empty) and then every
// table header's section, in order. Refused where the text does not read as
// TOML; callers parse it with toml++ first, so that is a fault of this scan.
Outcome<std::vector<TomlSection>> scan_toml_sections(std::string_view text);

}  // namespace hook::setup
