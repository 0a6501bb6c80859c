#pragma once

// Runs the built adapter binary the way an agent's hook system does, for the
// end-to-end tests: six options, a payload on standard input, and the
// outcome of the process.

#include <string>
#include <string_view>
#include <vector>

#include "support/agent_pins.h"
#include "support/process.h"

namespace hook::testing {

// A valid command line, field by field; tests change the fields they need.
struct AdapterOptions {
  std::string agent = "codex";
  std::string agent_version = pins::kCodex;
  std::string installation = "inst-1";
  std::string revision = "7";
  std::string endpoint;
  std::string event = "Stop";

  // The adapter's path, then the six options as name-value pairs.
  std::vector<std::string> command() const;
};

// The adapter's path followed by `arguments`, verbatim.
std::vector<std::string> adapter_command(std::vector<std::string> arguments);

ChildOutcome run_adapter(const std::vector<std::string>& command, const ChildInput& input);
ChildOutcome run_adapter(const AdapterOptions& options, std::string payload);

// What the collector must receive for an envelope text: its length as four
// big-endian bytes, then the text.
std::string frame_of(std::string_view text);

// The envelope text the collector must receive; `installation` and `event`
// are given already in their written (escaped) form.
std::string envelope_text(std::string_view epoch, std::string_view installation, std::string_view revision,
                          std::string_view agent_id, std::string_view agent_version, std::string_view event);

// The payload most adapter-level tests send with the default AdapterOptions
// (a codex Stop), and the envelope text it becomes for a collector whose
// epoch is `epoch`, with `installation` in its written form.
inline constexpr std::string_view kCodexStopPayload = R"({"session_id":"c-1"})";
std::string codex_stop_envelope(std::string_view epoch = "test-epoch",
                                std::string_view installation = "inst-1");

}  // namespace hook::testing
