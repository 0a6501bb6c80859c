#include "setup/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hook::setup {
namespace {

constexpr std::size_t kContext = 3;

// Lines with their line breaks; a last line without one is marked when shown.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

struct Edit {
  char op;  // ' ', '-', '+'
  std::string_view line;
};

// The edit script between a and b: common lines, deletions before insertions.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a,
                              const std::vector<std::string_view>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = a.size() - head - tail;
  const std::size_t m = b.size() - head - tail;
  // lcs[i][j]: the longest common subsequence of the middles' suffixes from i and j.
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[at(i, j)] = a[head + i] == b[head + j] ? lcs[at(i + 1, j + 1)] + 1
                                                 : std::max(lcs[at(i + 1, j)], lcs[at(i, j + 1)]);
    }
  }
  std::vector<Edit> script;
  for (std::size_t k = 0; k < head; ++k) script.push_back({' ', a[k]});
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[head + i] == b[head + j]) {
      script.push_back({' ', a[head + i]});
      ++i;
      ++j;
    } else if (j == m || (i < n && lcs[at(i + 1, j)] >= lcs[at(i, j + 1)])) {
      script.push_back({'-', a[head + i++]});
    } else {
      script.push_back({'+', b[head + j++]});
    }
  }
  for (std::size_t k = a.size() - tail; k < a.size(); ++k) script.push_back({' ', a[k]});
  return script;
}

void append_line(std::string& out, char op, std::string_view line) {
  out += op;
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

std::string range(std::size_t start, std::size_t count) {
  // diff -u names an empty range by the line before it.
  const std::size_t first = count == 0 ? start : start + 1;
  return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  if (old_text == new_text) return {};
  const std::vector<Edit> script = edit_script(lines_of(old_text), lines_of(new_text));
  std::string out = "--- " + std::string(old_label) + "\n+++ " + std::string(new_label) + "\n";
  std::size_t k = 0;
  std::size_t old_line = 0;  // lines of each side before script[k]
  std::size_t new_line = 0;
  while (k < script.size()) {
    if (script[k].op == ' ') {
      ++old_line;
      ++new_line;
      ++k;
      continue;
    }
    // A hunk: from up to kContext common lines before this change to the
    // point where more than 2 * kContext common lines follow the last change.
    const std::size_t lead = std::min({kContext, old_line, k});
    std::size_t end = k;
    std::size_t common_run = 0;
    while (end < script.size() && common_run <= 2 * kContext) {
      common_run = script[end].op == ' ' ? common_run + 1 : 0;
      ++end;
    }
    if (common_run > kContext) end -= common_run - kContext;
    const std::size_t start = k - lead;
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    for (std::size_t e = start; e < end; ++e) {
      old_count += script[e].op != '+';
      new_count += script[e].op != '-';
    }
    const std::size_t old_start = old_line - lead;
    const std::size_t new_start = new_line - lead;
    out += "@@ -" + range(old_start, old_count) + " +" + range(new_start, new_count) + " @@\n";
    for (std::size_t e = start; e < end; ++e) append_line(out, script[e].op, script[e].line);
    old_line = old_start + old_count;
    new_line = new_start + new_count;
    k = end;
  }
  return out;
}

}  // namespace hook::setup
