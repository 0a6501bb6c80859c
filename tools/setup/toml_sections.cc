/*
 * Walks TOML text once with a single cursor and records byte offsets for the root and each table
 * header. Each turn of the main loop starts at the beginning of a line and consumes a blank or
 * comment line, a header, or a whole key and value statement. Because a statement swallows its
 * strings and bracketed lines, a "[" that opens a later line of an array is not taken for a
 * header. Values are skipped unread; only header keys are decoded. The checks are looser than a
 * parser's, so the text must have passed one beforehand.
 */
#include "setup/toml_sections.h"

#include <charconv>
#include <cstdint>

namespace hook::setup {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Packs six bits into each continuation byte: 0xE9 becomes 0xC3 0xA9, from 0xC0 | 3 and 0x80 |
// 0x29.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads a TOML text that toml++ has accepted, one statement at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Outcome<std::vector<TomlSection>> sections() {
    // The root section exists from the start with all offsets zero, so found.back() is valid even
    // when the text is empty or opens with a header.
    std::vector<TomlSection> found(1);
    while (pos_ < text_.size()) {
      const std::size_t line = pos_;
      skip_spaces();
      if (at_line_end() || peek() == '#') {
        skip_line();
        continue;
      }
      if (peek() == '[') {
        TomlSection section;
        section.begin = line;
        if (!header(section)) return refuse("a table header it cannot read, at byte " + std::to_string(line));
        // Until a statement moves own_end, the table counts as having no lines of its own. In "a =
        // 1\n# c\n[t]\nb = 2\n" the root has own_end 6 and end 10, since the comment moves
        // neither; [t] has begin 10, body 14 and own_end 20.
        section.body = section.own_end = pos_;
        found.back().end = line;
        found.push_back(std::move(section));
        continue;
      }
      if (!statement()) return refuse("a value it cannot read, at byte " + std::to_string(line));
      found.back().own_end = pos_;
    }
    found.back().end = text_.size();
    return found;
  }

 private:
  // Past the end this gives a zero character, which matches no delimiter, so lookahead needs no
  // bounds check of its own.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool at_line_end() const {
    return pos_ >= text_.size() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n');
  }
  void skip_spaces() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }
  // Past the next line break (or to the end).
  void skip_line() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
  }

  // `[a."b".c]` or `[[...]]`, then the rest of its line.
  bool header(TomlSection& section) {
    ++pos_;
    section.array = peek() == '[';
    if (section.array) ++pos_;
    while (true) {
      skip_spaces();
      std::string key;
      // Quoted keys keep their dots: [a."b.c"] gives the two keys a and b.c. An empty bare key
      // fails, which rejects a header such as [a.].
      if (!read_key(key)) return false;
      section.path.push_back(std::move(key));
      skip_spaces();
      if (peek() == '.') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return false;
      ++pos_;
      if (section.array) {
        if (peek() != ']') return false;
        ++pos_;
      }
      break;
    }
    skip_spaces();
    if (!at_line_end() && peek() != '#') return false;
    skip_line();
    return true;
  }

  bool read_key(std::string& key) {
    const char c = peek();
    if (c == '"') return read_basic_string(key);
    if (c == '\'') {
      const std::size_t close = text_.find('\'', pos_ + 1);
      if (close == std::string_view::npos) return false;
      key = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return true;
    }
    while (is_bare_key_char(peek())) key += text_[pos_++];
    return !key.empty();
  }

  // A one-line basic string, decoded (keys only; values are skipped).
  bool read_basic_string(std::string& out) {
    for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
      if (text_[pos_] == '\n') return false;
      if (text_[pos_] != '\\') {
        out += text_[pos_];
        continue;
      }
      const char escaped = peek(1);
      pos_ += 1;
      switch (escaped) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'u':
        case 'U': {
          const std::size_t digits = escaped == 'u' ? 4 : 8;
          // The cursor is on the u or U here, so the digits start one further. All of them must
          // convert, because from_chars would otherwise stop quietly at the first character that
          // is not hexadecimal. Adding the digit count leaves the cursor on the last digit, and
          // the loop's own step moves past it.
          const std::string_view hex = text_.substr(pos_ + 1, digits);
          std::uint32_t code = 0;
          const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
          if (hex.size() != digits || error != std::errc() || end != hex.data() + hex.size()) return false;
          append_utf8(out, code);
          pos_ += digits;
          break;
        }
        default: out += escaped;
      }
    }
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }

  // Past a string of any kind that starts here.
  bool skip_string() {
    const char quote = peek();
    // An empty string "" has two quotes but no third, so it takes the one-line path and ends at
    // once.
    const bool multi_line = peek(1) == quote && peek(2) == quote;
    if (!multi_line) {
      for (++pos_; pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n'; ++pos_) {
        if (quote == '"' && text_[pos_] == '\\') ++pos_;
      }
      if (peek() != quote) return false;
      ++pos_;
      return true;
    }
    for (pos_ += 3; pos_ < text_.size(); ++pos_) {
      // Backslashes escape only in double-quoted strings; in single-quoted ones a backslash just
      // before the closing quote must not hide it.
      if (quote == '"' && text_[pos_] == '\\') {
        ++pos_;
        continue;
      }
      // The first three quotes in a row end the string, so in """a"""" the fourth is content and
      // is stepped over below.
      if (text_[pos_] == quote && peek(1) == quote && peek(2) == quote) {
        pos_ += 3;
        // One or two quotes may stand just inside the closing delimiter.
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++pos_;
        return true;
      }
    }
    return false;
  }

  // A key = value statement, which may span lines inside brackets and
  // multi-line strings, then the rest of its last line.
  bool statement() {
    // Counts open brackets and braces together. A line break ends the statement only at depth 0,
    // so "x = [\n1,\n]\n" is one statement ending after its third line. Strings and comments are
    // skipped whole, which keeps brackets inside them out of the count. The last statement may end
    // at the end of the text without a line break.
    int depth = 0;
    while (pos_ < text_.size()) {
      const char c = peek();
      if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '\n') {
        ++pos_;
        if (depth == 0) return true;
      } else {
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        ++pos_;
      }
    }
    return depth == 0;
  }

  // Only a view: the text must outlive the scanner. The sections hold offsets and their own key
  // strings, so they do not depend on the scanner.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Outcome<std::vector<TomlSection>> scan_toml_sections(std::string_view text) {
  return Scanner(text).sections();
}

}  // namespace hook::setup
