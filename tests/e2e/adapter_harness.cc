/*
 * Builds the command lines that start the adapter and, separately, the text and bytes a collector
 * should then receive. Tests run the process through run_adapter and compare what arrived with
 * frame_of(envelope_text(...)). The expected text is joined from literal pieces, so a change in
 * member order or punctuation shows up as a mismatch; the length prefix, however, comes from the
 * same wire code library the program's sources provide.
 */
#include "e2e/adapter_harness.h"

#include <utility>

#include "support/agent_pins.h"
#include "wire/coding.h"

namespace hook::testing {

std::vector<std::string> AdapterOptions::command() const {
  return adapter_command({"--agent", agent, "--agent-version", agent_version, "--installation", installation,
                          "--revision", revision, "--endpoint", endpoint, "--event", event});
}

std::vector<std::string> adapter_command(std::vector<std::string> arguments) {
  // The path goes in front as the program to run; the vector was taken by value, so the caller's
  // list is unchanged.
  arguments.insert(arguments.begin(), HOOK_ADAPTER_PATH);
  return arguments;
}

ChildOutcome run_adapter(const std::vector<std::string>& command, const ChildInput& input) {
  return run_child(command, input);
}

ChildOutcome run_adapter(const AdapterOptions& options, std::string payload) {
  ChildInput input;
  input.bytes = std::move(payload);
  return run_child(options.command(), input);
}

std::string frame_of(std::string_view text) {
  // The cast keeps only 32 bits, so the text must be shorter than 4 GiB.
  const wire::LengthPrefix prefix = wire::encode_length(static_cast<std::uint32_t>(text.size()));
  std::string frame(prefix.begin(), prefix.end());
  frame += text;
  return frame;
}

std::string envelope_text(std::string_view epoch, std::string_view installation, std::string_view revision,
                          std::string_view agent_id, std::string_view agent_version, std::string_view event) {
  std::string text = R"({"schema_version":1,"collector_epoch":")";
  // The literals are wrapped in string_view because a braced list in a range-for needs one element
  // type. Nothing is escaped or quoted here beyond the literals: revision "7" becomes
  // "consent_revision":7, a bare number, and event must already be a complete JSON value.
  for (const std::string_view part :
       {epoch, std::string_view(R"(","installation_id":")"), installation,
        std::string_view(R"(","consent_revision":)"), revision, std::string_view(R"(,"agent_id":")"),
        agent_id, std::string_view(R"(","agent_version":")"), agent_version,
        std::string_view(R"(","event":)"), event, std::string_view("}")}) {
    text += part;
  }
  return text;
}

std::string codex_stop_envelope(std::string_view epoch, std::string_view installation) {
  return envelope_text(epoch, installation, "7", "codex", pins::kCodex,
                       R"({"adapter_version":")" + pins::kCodex +
                           R"(","agent":"codex","kind":"stop_candidate",)"
                           R"("native_session_id":"c-1","schema_version":1})");
}

}  // namespace hook::testing
