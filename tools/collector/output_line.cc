#include "collector/output_line.h"

#include "base/outcome_table.h"

#include <algorithm>

#include "json/reader.h"

namespace hook::collector {

namespace {

constexpr std::array<OutcomeText<FrameRefusal>, 4> kFrameRefusalTexts{{
    {FrameRefusal::NotJson, "NotJson", "not a well-formed JSON text"},
    {FrameRefusal::NotObject, "NotObject", "not a JSON object"},
    {FrameRefusal::LineFeed, "LineFeed", "holds a raw line feed"},
    {FrameRefusal::CarriageReturn, "CarriageReturn", "holds a raw carriage return"},
}};
static_assert(in_ordinal_order(kFrameRefusalTexts));

}  // namespace

const char* to_string(FrameRefusal refusal) { return outcome_text(kFrameRefusalTexts, refusal).name; }
const char* message(FrameRefusal refusal) { return outcome_text(kFrameRefusalTexts, refusal).message; }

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
