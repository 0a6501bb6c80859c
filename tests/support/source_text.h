#pragma once

// Tests that hold the code to a file of the repository (a document, the
// opencode plugin, a lockfile) read it and pick pieces out of it with these.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hook::testing {

// The bytes of `relative` below the source tree; empty when it is missing.
inline std::string read_source_file(const std::string& relative) {
  std::ifstream file(std::string(HOOK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every piece of `text` between a `mark` and the next one, in order:
// '`' gives a Markdown line's code spans, '"' a line's string literals.
inline std::vector<std::string> spans_between(std::string_view text, char mark) {
  std::vector<std::string> spans;
  for (std::size_t open = text.find(mark); open != std::string_view::npos;) {
    const std::size_t close = text.find(mark, open + 1);
    if (close == std::string_view::npos) break;
    spans.emplace_back(text.substr(open + 1, close - open - 1));
    open = text.find(mark, close + 1);
  }
  return spans;
}

}  // namespace hook::testing
