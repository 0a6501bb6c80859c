/*
 * Builds JSON tool events of an exact byte count by appending text to one string, with no JSON
 * library involved. Both builders work alike: a fixed header, then whole lines of an already
 * escaped string while the closing text still fits, then dots to fill the gap, then the closing
 * text. The hook variant also puts an array of small objects before its large string and draws its
 * words and numbers from a generator seeded the same on every call. The other kinds cycle through
 * fixed tables of raw lines and escape them on the way in.
 */
#include "payloads.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace hook::bench {

namespace {

// An xorshift generator: each step is reversible, so a nonzero state never reaches zero. A zero
// seed would yield zeros forever.
class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives 0 to n - 1; `n` must not be zero, since it is the divisor.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// The words go into JSON strings unescaped, so a new one must hold no quote, backslash or control
// character.
constexpr std::string_view kWords[] = {
    "build", "src",    "test",   "cache",  "index", "worker", "value",  "path",    "config", "module",
    "delta", "commit", "branch", "stream", "token", "buffer", "socket", "timeout", "render", "layout",
};

void append_word(std::string& out, Random& random) { out += kWords[random.below(std::size(kWords))]; }

// One entry of the nested input: an object of a dozen small members.
void append_entry(std::string& out, Random& random, std::size_t serial) {
  // Each draw is a statement of its own, which fixes their order. Adding, dropping or moving one
  // changes the bytes of everything generated after it.
  out += "{\"id\":";
  out += std::to_string(serial);
  out += ",\"name\":\"";
  append_word(out, random);
  out += '_';
  append_word(out, random);
  out += "\",\"path\":\"/home/user/project/";
  append_word(out, random);
  out += '/';
  append_word(out, random);
  out += ".cc\",\"line\":";
  out += std::to_string(random.below(5000));
  out += ",\"score\":";
  out += std::to_string(random.below(1000));
  out += '.';
  out += std::to_string(random.below(1000));
  // Adding 1 after the literal minus sign gives -1 to -100000 and keeps "-0" out.
  out += ",\"offset\":-";
  out += std::to_string(random.below(100000) + 1);
  out += ",\"enabled\":";
  out += random.below(2) != 0 ? "true" : "false";
  out += ",\"note\":null,\"tags\":[\"";
  append_word(out, random);
  out += "\",\"";
  append_word(out, random);
  out += "\",\"";
  append_word(out, random);
  out += "\"],\"range\":{\"start\":";
  out += std::to_string(random.below(100));
  out += ",\"end\":";
  // The end lies in 100 to 199, so it is above the start, which is at most 99.
  out += std::to_string(random.below(100) + 100);
  out += ",\"unit\":\"bytes\"},\"label\":\"caf\\u00e9 ";
  append_word(out, random);
  out += "\"}";
}

// Tool output as it appears inside a JSON string: escaped tabs, newlines and
// quotes, paths with backslashes, and multi-byte UTF-8 text.
void append_output_line(std::string& out, Random& random, std::size_t line) {
  // The text is written in its escaped form, so it must not go through append_escaped as well,
  // which would double each backslash.
  out += "line ";
  out += std::to_string(line);
  out += ":\\t";
  append_word(out, random);
  out += " \\\"";
  append_word(out, random);
  out += "\\\" C:\\\\work\\\\";
  append_word(out, random);
  switch (random.below(4)) {
    // A hex escape in C++ takes in every hex digit that follows, so the character after each one
    // here must not be 0-9 or a-f.
    case 0: out += " r\xc3\xa9sum\xc3\xa9 na\xc3\xafve"; break;
    case 1: out += " \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80"; break;
    case 2: out += " \\u00e9\\u20ac"; break;
    default: out += " ok ... done in 12ms"; break;
  }
  out += "\\n";
}

// JSON string escaping of `raw`, as an agent's serialiser writes it.
void append_escaped(std::string& out, std::string_view raw) {
  // Bytes of multi-byte UTF-8 fall to the default case and pass unchanged. So would control
  // characters other than newline and tab, which JSON forbids raw in a string, so the line tables
  // must not contain them.
  for (const char c : raw) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
}

constexpr std::string_view kSourceLines[] = {
    "  if (text[i] == '\\\\') {",
    "    out += \"\\\\\\\"\";  // an escaped quote",
    "\t\treturn std::string(\"C:\\\\work\\\\\") + name;",
    "  const auto path = root / \"src\" / \"main.cc\";",
    "  std::printf(\"%s\\t%d\\n\", label, count);",
    "}",
    "",
    "// Parses \"key\": \"value\" pairs; a backslash escapes the next byte.",
    "static const char* kPattern = \"^\\\\s*\\\"([^\\\"]+)\\\"\";",
};

// These lines are JSON already and get escaped once more: a backslash and quote in a raw literal,
// two bytes, become four in the payload.
constexpr std::string_view kJsonLines[] = {
    R"({"name":"build","path":"C:\\work\\src","ok":true,"tags":["a","b"]})",
    R"({"level":"info","msg":"wrote \"out.json\"","elapsed_ms":12})",
    R"({"file":"src/app.ts","line":42,"text":"const s = \"\\n\";"})",
    R"({"id":7,"args":["--flag","--name=\"x\""],"env":{"HOME":"/home/user"}})",
};

// Adjacent pieces join into one entry and may split a character between them; only a comma starts
// a new entry.
constexpr std::string_view kCjkLines[] = {
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7\xe3\x81\x99\xe3\x80"
    "\x82"
    "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe3\x82\x92\xe5\xae\x9f\xe8\xa1\x8c\xe3\x81\x97\xe3\x81\xbe\xe3\x81"
    "\x97\xe3\x81\x9f\xe3\x80\x82",
    "\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac\xef\xbc\x8c\xe7\xbc\x96\xe8\xaf\x91\xe6\x88\x90\xe5\x8a"
    "\x9f\xe3\x80\x82 OK",
    "\xe8\xa8\xad\xe5\xae\x9a\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x82\x92\xe8\xaa\xad\xe3\x81"
    "\xbf\xe8\xbe\xbc\xe3\x81\xbf\xe4\xb8\xad"
    "\xe2\x80\xa6 (config.toml)",
    "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8\xeb\x8f\x84 "
    "\xec\x9e\x88\xec\x8a\xb5\xeb\x8b\x88\xeb\x8b\xa4.",
};

// A PostToolUse event whose "tool_response" holds `lines`, repeated and
// escaped, padded with plain bytes to exactly `size`.
std::string make_text_payload(std::span<const std::string_view> lines, std::string_view tool,
                              std::size_t size) {
  std::string out;
  out.reserve(size);
  out +=
      "{\"session_id\":\"4f0c2b8e-9a51-4c53-b1de-7d0f2e6a1c3b\","
      "\"transcript_path\":\"/home/user/.agent/projects/demo/4f0c2b8e.jsonl\","
      "\"cwd\":\"/home/user/project\",\"permission_mode\":\"default\","
      "\"hook_event_name\":\"PostToolUse\",\"tool_name\":\"";
  out += tool;
  out +=
      "\",\"tool_use_id\":\"toolu_01ABC\",\"tool_input\":{\"file_path\":\"/home/user/project/src/main.cc\"},"
      "\"tool_response\":{\"type\":\"text\",\"file\":{\"filePath\":\"/home/user/project/src/main.cc\","
      "\"content\":\"";
  const std::string_view tail = "\",\"startLine\":1}}}";
  std::string line;
  for (std::size_t number = 0;; ++number) {
    line.clear();
    append_escaped(line, lines[number % lines.size()]);
    // Even an empty table line adds these two bytes, so the payload grows on each pass and the
    // loop ends.
    line += "\\n";
    // Stopping at a whole line keeps an escape or a multi-byte character from being cut in half.
    if (out.size() + line.size() + tail.size() > size) break;
    out += line;
  }
  // The subtraction is unsigned, so header and tail together must fit in `size`, or it wraps to a
  // huge count. The loop's check keeps that true once it holds at the start.
  out.append(size - tail.size() - out.size(), '.');
  out += tail;
  return out;
}

}  // namespace

std::string make_payload(std::string_view kind, std::size_t size) {
  if (kind == "hook") return make_hook_payload(size);
  if (kind == "source") return make_text_payload(kSourceLines, "Read", size);
  if (kind == "json") return make_text_payload(kJsonLines, "Bash", size);
  if (kind == "cjk") return make_text_payload(kCjkLines, "Read", size);
  return {};
}

std::string make_hook_payload(std::size_t size) {
  // Local to the call, so earlier calls can't affect the result.
  Random random;
  std::string out;
  out.reserve(size);
  out +=
      "{\"session_id\":\"4f0c2b8e-9a51-4c53-b1de-7d0f2e6a1c3b\","
      "\"transcript_path\":\"/home/user/.agent/projects/demo/4f0c2b8e.jsonl\","
      "\"cwd\":\"/home/user/project\",\"permission_mode\":\"default\","
      "\"hook_event_name\":\"PostToolUse\",\"tool_name\":\"Bash\",\"tool_use_id\":\"toolu_01ABC\","
      "\"tool_input\":{\"command\":\"make -j8 test 2>&1 | tail -n 400\",\"description\":\"Run the tests\","
      "\"timeout\":120000,\"entries\":[";
  // About 40% of the payload: nested objects of small members.
  const std::size_t nested_end = size * 2 / 5;
  // The header counts towards the 40%, and the last entry may run past it. For 10000 bytes,
  // entries are added until the text reaches 4000.
  for (std::size_t serial = 0; out.size() < nested_end; ++serial) {
    if (serial != 0) out += ',';
    append_entry(out, random, serial);
  }
  out += "]},\"tool_response\":{\"interrupted\":false,\"exit_code\":0,\"is_image\":false,\"stdout\":\"";
  const std::string_view tail = "\",\"stderr\":\"\"}}";
  // The rest: one large string, padded with plain bytes to the exact size.
  std::string line;
  for (std::size_t number = 1;; ++number) {
    line.clear();
    append_output_line(line, random, number);
    if (out.size() + line.size() + tail.size() > size) break;
    out += line;
  }
  // With a size of 10000, 9950 bytes written and the 15-byte tail, 35 dots are added.
  out.append(size - tail.size() - out.size(), '.');
  out += tail;
  return out;
}

}  // namespace hook::bench
