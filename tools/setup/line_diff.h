#pragma once

// A unified diff of two texts, line by line, for --dry-run: a shortest edit
// script of the lines (Myers' algorithm, in memory linear in the texts), in
// hunks with three lines of context, as `diff -u` writes them.

#include <string>
#include <string_view>

namespace hook::setup {

// Empty when the texts are equal. `old_label` and `new_label` follow "---"
// and "+++".
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

}  // namespace hook::setup
