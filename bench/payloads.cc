#include "payloads.h"

#include <cstdint>
#include <string_view>

namespace hook::bench {

namespace {

class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

constexpr std::string_view kWords[] = {
    "build", "src",    "test",   "cache",  "index", "worker", "value",  "path",    "config", "module",
    "delta", "commit", "branch", "stream", "token", "buffer", "socket", "timeout", "render", "layout",
};

void append_word(std::string& out, Random& random) { out += kWords[random.below(std::size(kWords))]; }

// One entry of the nested input: an object of a dozen small members.
void append_entry(std::string& out, Random& random, std::size_t serial) {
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
  out += std::to_string(random.below(100) + 100);
  out += ",\"unit\":\"bytes\"},\"label\":\"caf\\u00e9 ";
  append_word(out, random);
  out += "\"}";
}

// Tool output as it appears inside a JSON string: escaped tabs, newlines and
// quotes, paths with backslashes, and multi-byte UTF-8 text.
void append_output_line(std::string& out, Random& random, std::size_t line) {
  out += "line ";
  out += std::to_string(line);
  out += ":\\t";
  append_word(out, random);
  out += " \\\"";
  append_word(out, random);
  out += "\\\" C:\\\\work\\\\";
  append_word(out, random);
  switch (random.below(4)) {
    case 0: out += " r\xc3\xa9sum\xc3\xa9 na\xc3\xafve"; break;
    case 1: out += " \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80"; break;
    case 2: out += " \\u00e9\\u20ac"; break;
    default: out += " ok ... done in 12ms"; break;
  }
  out += "\\n";
}

}  // namespace

std::string make_hook_payload(std::size_t size) {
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
  out.append(size - tail.size() - out.size(), '.');
  out += tail;
  return out;
}

}  // namespace hook::bench
