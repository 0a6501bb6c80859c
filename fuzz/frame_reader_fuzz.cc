// The collector's frame reader against a plain reference decoding of the same
// stream: whatever the bytes and however they are split into pieces, the
// frames that come out, the refusal of an oversized length and the report of
// a frame cut short must agree. Each frame also goes through the output check
// (the JSON reader), as in the collector.
//
// Input: byte 0 chooses the piece size (1 to 64), byte 1 the length limit
// (16384, or 16 so that small inputs reach the refusal), the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "collector/frame_reader.h"
#include "collector/output_line.h"

namespace {

struct Decoded {
  std::vector<std::string> frames;
  bool too_large = false;
  bool mid_frame = false;
};

Decoded reference(std::string_view stream, std::size_t limit) {
  Decoded out;
  while (!stream.empty()) {
    if (stream.size() < 4) {
      out.mid_frame = true;
      return out;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
    const std::size_t length =
        (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (length > limit) {
      out.too_large = true;
      return out;
    }
    if (stream.size() - 4 < length) {
      out.mid_frame = true;
      return out;
    }
    out.frames.emplace_back(stream.substr(4, length));
    stream.remove_prefix(4 + length);
  }
  return out;
}

Decoded incremental(std::string_view stream, std::size_t limit, std::size_t piece) {
  using hook::collector::FrameReader;
  Decoded out;
  FrameReader reader(limit);
  std::string line;
  while (!stream.empty()) {
    std::string_view chunk = stream.substr(0, piece);
    stream.remove_prefix(chunk.size());
    while (!chunk.empty()) {
      const std::size_t taken = reader.consume(chunk);
      if (taken > chunk.size()) std::abort();
      chunk.remove_prefix(taken);
      if (reader.state() == FrameReader::State::TooLarge) {
        out.too_large = true;
        return out;
      }
      if (reader.state() == FrameReader::State::FrameReady) {
        const auto text = reader.frame();
        if (text.size() > limit) std::abort();
        out.frames.emplace_back(text.data(), text.size());
        const auto recorded = hook::collector::make_output_line(text, line);
        if (recorded && line != out.frames.back() + "\n") std::abort();
        reader.next();
      } else if (taken == 0) {
        std::abort();  // neither progress nor a decision
      }
    }
  }
  out.mid_frame = reader.mid_frame();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::size_t limit = (data[1] & 1) != 0 ? 16 : 16384;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const Decoded expected = reference(stream, limit);
  const Decoded got = incremental(stream, limit, piece);
  if (got.frames != expected.frames || got.too_large != expected.too_large ||
      got.mid_frame != expected.mid_frame) {
    std::abort();
  }
  return 0;
}
