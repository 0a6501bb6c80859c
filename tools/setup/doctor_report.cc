/*
 * Turns a list of checks into the table doctor prints. format_checks sends the agent, name, detail
 * and fix of each check through printable and pads the columns afterwards, so widths are those of
 * the escaped text. printable walks the bytes once, keeping what it accepts and writing the rest
 * as hex.
 */
#include "setup/doctor_report.h"

#include <algorithm>

namespace hook::setup {
namespace {

const char* result_text(CheckResult result) {
  switch (result) {
    case CheckResult::Ok: return "ok";
    case CheckResult::Warn: return "WARN";
    case CheckResult::Fail: return "FAIL";
    case CheckResult::Skipped: return "skip";
  }
  return "?";
}

// Longer text is not cut; it pushes the later columns to the right. The width counts bytes, so a
// two-byte character takes two places.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The byte is unsigned so that both halves are valid indexes: 0x1b gives 1 and then b.
void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0                 ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 0;
  // The length test comes before any following byte is read, so a sequence cut off at the end of
  // the text gives 0.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  const unsigned second = byte(at + 1);
  // The first and last values of a lead byte's range allow fewer second bytes. For example, ED A0
  // 80 would decode to U+D800, a surrogate.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  if (lead == 0xC2 && second <= 0x9F) return 0;  // U+0080..U+009F: C1 controls
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
    } else if (const std::size_t length = byte >= 0x80 ? utf8_length(text, i) : 0; length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, so the next one is judged afresh: in C2 9B 32 both C2 and 9B
      // are escaped and the 2 is kept.
      append_escaped(out, byte);
      ++i;
    }
  }
  return out;
}

// Warn and Skipped do not count, and an empty list gives false.
bool any_failed(const std::vector<Check>& checks) {
  return std::any_of(checks.begin(), checks.end(),
                     [](const Check& c) { return c.result == CheckResult::Fail; });
}

std::string format_checks(const std::vector<Check>& checks) {
  std::string out = padded("AGENT", 13) + padded("CHECK", 21) + padded("RESULT", 8) + "DETAIL / FIX\n";
  for (const Check& check : checks) {
    out += padded(printable(check.agent), 13) + padded(printable(check.name), 21) +
           padded(result_text(check.result), 8) + printable(check.detail);
    if (!check.fix.empty()) out += "  -> fix: " + printable(check.fix);
    out += '\n';
  }
  return out;
}

}  // namespace hook::setup
