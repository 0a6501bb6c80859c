#include "e2e/adapter_harness.h"

#include <utility>

#include "wire/coding.h"

namespace hook::testing {

std::vector<std::string> AdapterOptions::command() const {
  return adapter_command({"--agent", agent, "--agent-version", agent_version, "--installation",
                          installation, "--revision", revision, "--endpoint", endpoint, "--event",
                          event});
}

std::vector<std::string> adapter_command(std::vector<std::string> arguments) {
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
  const wire::LengthPrefix prefix = wire::encode_length(static_cast<std::uint32_t>(text.size()));
  std::string frame(prefix.begin(), prefix.end());
  frame += text;
  return frame;
}

}  // namespace hook::testing
