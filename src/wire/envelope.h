#pragma once

// The envelope: the one JSON object the adapter sends to the collector per
// run. Its seven members are written in a fixed order (not key order):
// "schema_version" (always 1), "collector_epoch", "installation_id",
// "consent_revision", "agent_id", "agent_version", "event". The text is
// compact and built whole in memory before any byte goes to the socket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/collector_failure.h"
#include "base/result.h"
#include "json/value.h"

namespace hook::wire {

// Largest envelope text the collector accepts; the 4-byte length prefix does
// not count towards it.
inline constexpr std::size_t kFrameLimit = 16384;

struct Envelope {
  std::string_view collector_epoch;  // from the endpoint descriptor, verbatim
  std::string_view installation_id;  // --installation, verbatim
  std::uint64_t consent_revision = 0;
  std::string_view agent_id;       // --agent, verbatim ("opencode", not "open-code")
  std::string_view agent_version;  // --agent-version, verbatim
  json::Value event;               // the event's JSON object (members key-ordered)
};

// Exact byte length of the envelope's compact text, counted without writing.
std::size_t envelope_length(const Envelope& envelope);

// Appends the envelope's compact text to `out`. `TooLarge` when the text
// would exceed kFrameLimit and `Malformed` when "event" is not a JSON object;
// `out` is left unchanged on failure.
Status<CollectorFailure> encode_envelope(const Envelope& envelope, std::string& out);

}  // namespace hook::wire
