#pragma once

// Reads the agent's hook payload from standard input (at most 1 MiB), parses
// it as one JSON object and applies the native event gate:
//  - for the agent "opencode" the payload's "type" must be the string equal to
//    the --event value;
//  - for every other agent the --event value is written into the payload's
//    "hook_event_name", replacing whatever the agent wrote there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"

namespace hook::run {

inline constexpr std::size_t kPayloadLimitBytes = 1'048'576;

enum class IntakeError : std::uint8_t {
  ReadFailed,     // a read error other than an interruption
  TooLarge,       // more than 1 MiB on standard input
  NotJson,        // the bytes are not one JSON text (see json_error)
  NotObject,      // the JSON value is not an object
  EventMismatch,  // opencode: "type" missing, not a string, or not --event
};

const char* to_string(IntakeError error);
const char* message(IntakeError error);

// The payload owns the buffer its document's strings point into.
class HookPayload {
 public:
  HookPayload(std::unique_ptr<char[]> buffer, json::Document document)
      : buffer_(std::move(buffer)), document_(std::move(document)) {}
  json::Value object() const { return document_.root(); }

 private:
  std::unique_ptr<char[]> buffer_;
  json::Document document_;
};

// `event` must outlive the payload (it is viewed, not copied, when written
// into "hook_event_name"). On NotJson the detail holds the reader's reason
// and where it stopped. `parse` may ask for a lean document, which the run
// does: it keeps only what normalisation reads.
Result<HookPayload, IntakeError> read_hook_payload(int fd, std::string_view agent, std::string_view event,
                                                   json::ParseOptions parse = {});

}  // namespace hook::run
