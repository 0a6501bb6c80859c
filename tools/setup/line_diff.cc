#include "setup/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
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

// Myers' O(ND) difference algorithm in its linear-space form: each step finds
// where a shortest edit path crosses the middle diagonal band, searching from
// both ends at once, and splits the problem there. Memory stays linear in the
// lines (a quadratic table of a 35,000-line settings file would need
// gigabytes); time is (N + M) times the number of differing lines, which for
// a configuration edit is small. Lines are compared as numbers: equal lines
// share one.
class MyersDiff {
 public:
  MyersDiff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(a.size() + b.size());
    auto id = [&ids](std::string_view line) {
      return ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second;
    };
    for (const std::string_view line : a) x_.push_back(id(line));
    for (const std::string_view line : b) y_.push_back(id(line));
  }

  std::vector<Edit> script() {
    compare(0, x_.size(), 0, y_.size());
    return std::move(script_);
  }

 private:
  // Appends the edits that turn a[a0, a1) into b[b0, b1).
  void compare(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    std::size_t head = 0;
    while (a0 + head < a1 && b0 + head < b1 && x_[a0 + head] == y_[b0 + head]) ++head;
    for (std::size_t k = 0; k < head; ++k) script_.push_back({' ', a_[a0 + k]});
    a0 += head;
    b0 += head;
    std::size_t tail = 0;
    while (a1 - tail > a0 && b1 - tail > b0 && x_[a1 - tail - 1] == y_[b1 - tail - 1]) ++tail;
    a1 -= tail;
    b1 -= tail;
    const auto split = a0 == a1 || b0 == b1 ? std::nullopt : middle(a0, a1, b0, b1);
    if (split) {
      compare(a0, split->first, b0, split->second);
      compare(split->first, a1, split->second, b1);
    } else {
      for (std::size_t i = a0; i < a1; ++i) script_.push_back({'-', a_[i]});
      for (std::size_t j = b0; j < b1; ++j) script_.push_back({'+', b_[j]});
    }
    for (std::size_t k = 0; k < tail; ++k) script_.push_back({' ', a_[a1 + k]});
  }

  // A point on a shortest edit path of a[a0, a1) and b[b0, b1), both
  // non-empty and differing in their first and last lines, that lies strictly
  // between its ends: where the forward and backward searches meet. nullopt
  // when they have no line in common (all deletions and insertions). V arrays
  // hold, per diagonal k = x - y, the furthest x reached; the forward one from
  // the start, the backward one from the end (measured backwards).
  std::optional<std::pair<std::size_t, std::size_t>> middle(std::size_t a0, std::size_t a1, std::size_t b0,
                                                            std::size_t b1) {
    const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
    const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t offset = max_d;
    const std::ptrdiff_t length = 2 * max_d + 2;
    forward_.assign(static_cast<std::size_t>(length), -1);
    backward_.assign(static_cast<std::size_t>(length), -1);
    forward_[static_cast<std::size_t>(offset + 1)] = 0;
    backward_[static_cast<std::size_t>(offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    const bool odd = (delta & 1) != 0;  // the paths meet while searching forward
    auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
      return v[static_cast<std::size_t>(i)];
    };
    // The meeting point, in the whole texts' lines; never an end of the
    // range, which would not divide it.
    auto inside = [&](std::ptrdiff_t x,
                      std::ptrdiff_t y) -> std::optional<std::pair<std::size_t, std::size_t>> {
      if ((x == 0 && y == 0) || (x == n && y == m)) return std::nullopt;
      return std::pair{a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)};
    };
    auto same = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
      return x_[a0 + static_cast<std::size_t>(i)] == y_[b0 + static_cast<std::size_t>(j)];
    };
    // Diagonals that ran off an edge are not searched again.
    std::ptrdiff_t k1_start = 0, k1_end = 0, k2_start = 0, k2_end = 0;
    for (std::ptrdiff_t d = 0; d < max_d; ++d) {
      for (std::ptrdiff_t k1 = -d + k1_start; k1 <= d - k1_end; k1 += 2) {
        const std::ptrdiff_t k1_offset = offset + k1;
        std::ptrdiff_t x1 =
            (k1 == -d || (k1 != d && at(forward_, k1_offset - 1) < at(forward_, k1_offset + 1)))
                ? at(forward_, k1_offset + 1)
                : at(forward_, k1_offset - 1) + 1;
        std::ptrdiff_t y1 = x1 - k1;
        while (x1 < n && y1 < m && same(x1, y1)) ++x1, ++y1;
        at(forward_, k1_offset) = x1;
        if (x1 > n) {
          k1_end += 2;
        } else if (y1 > m) {
          k1_start += 2;
        } else if (odd) {
          const std::ptrdiff_t k2_offset = offset + delta - k1;
          if (k2_offset >= 0 && k2_offset < length && at(backward_, k2_offset) != -1 &&
              x1 >= n - at(backward_, k2_offset)) {
            return inside(x1, y1);
          }
        }
      }
      for (std::ptrdiff_t k2 = -d + k2_start; k2 <= d - k2_end; k2 += 2) {
        const std::ptrdiff_t k2_offset = offset + k2;
        std::ptrdiff_t x2 =
            (k2 == -d || (k2 != d && at(backward_, k2_offset - 1) < at(backward_, k2_offset + 1)))
                ? at(backward_, k2_offset + 1)
                : at(backward_, k2_offset - 1) + 1;
        std::ptrdiff_t y2 = x2 - k2;
        while (x2 < n && y2 < m && same(n - x2 - 1, m - y2 - 1)) ++x2, ++y2;
        at(backward_, k2_offset) = x2;
        if (x2 > n) {
          k2_end += 2;
        } else if (y2 > m) {
          k2_start += 2;
        } else if (!odd) {
          const std::ptrdiff_t k1_offset = offset + delta - k2;
          if (k1_offset >= 0 && k1_offset < length && at(forward_, k1_offset) != -1) {
            const std::ptrdiff_t x1 = at(forward_, k1_offset);
            const std::ptrdiff_t y1 = offset + x1 - k1_offset;
            if (x1 >= n - x2) return inside(x1, y1);
          }
        }
      }
    }
    return std::nullopt;
  }

  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  std::vector<std::uint32_t> x_;
  std::vector<std::uint32_t> y_;
  std::vector<std::ptrdiff_t> forward_;
  std::vector<std::ptrdiff_t> backward_;
  std::vector<Edit> script_;
};

// The edit script between a and b, with the deletions of each change before
// its insertions, as diff -u shows them.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a,
                              const std::vector<std::string_view>& b) {
  std::vector<Edit> script = MyersDiff(a, b).script();
  for (std::size_t start = 0; start < script.size();) {
    std::size_t end = start;
    while (end < script.size() && script[end].op != ' ') ++end;
    std::stable_partition(script.begin() + static_cast<std::ptrdiff_t>(start),
                          script.begin() + static_cast<std::ptrdiff_t>(end),
                          [](const Edit& edit) { return edit.op == '-'; });
    start = end == start ? end + 1 : end;
  }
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
