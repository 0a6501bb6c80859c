#pragma once

// What the collector records for one frame: the envelope's JSON text exactly
// as received, byte for byte, followed by a line feed, so that the output
// holds one envelope per line. A frame whose text is not one JSON object, or
// that holds a raw line feed or carriage return (JSON whitespace that would
// split the line for many readers), is refused: not recorded and not
// acknowledged.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace hook::collector {

enum class FrameRefusal : std::uint8_t {
  NotJson,         // not one well-formed JSON text
  NotObject,       // well-formed, but the value is not an object
  LineFeed,        // a raw line feed would break the one-line-per-envelope output
  CarriageReturn,  // so would a raw carriage return, for readers that split on it
};

const char* message(FrameRefusal refusal);
const char* to_string(FrameRefusal refusal);

// Replaces `line` with the frame's text and a final line feed, or refuses the
// frame. The check parses `text` in place, so its bytes are changed: the line
// is copied before.
Status<FrameRefusal> make_output_line(std::span<char> text, std::string& line);

}  // namespace hook::collector
