#include "collector/output_line.h"

#include <algorithm>

#include "json/reader.h"

namespace hook::collector {

const char* to_string(FrameRefusal refusal) {
  switch (refusal) {
    case FrameRefusal::NotJson: return "not a well-formed JSON text";
    case FrameRefusal::NotObject: return "not a JSON object";
    case FrameRefusal::LineFeed: return "holds a raw line feed";
    case FrameRefusal::CarriageReturn: return "holds a raw carriage return";
  }
  return "?";
}

Status<FrameRefusal> make_output_line(std::span<char> text, std::string& line) {
  // Raw CR and LF are JSON whitespace, but readers that split lines on
  // either (Python's text mode and splitlines(), for one) would read one
  // envelope as several lines, the middle ones possibly envelope-shaped.
  if (std::find(text.begin(), text.end(), '\n') != text.end()) return fail(FrameRefusal::LineFeed);
  if (std::find(text.begin(), text.end(), '\r') != text.end()) return fail(FrameRefusal::CarriageReturn);
  line.assign(text.data(), text.size());
  line.push_back('\n');
  const auto document = json::parse(text);
  if (!document) return fail(FrameRefusal::NotJson);
  if (!document->root().is_object()) return fail(FrameRefusal::NotObject);
  return {};
}

}  // namespace hook::collector
