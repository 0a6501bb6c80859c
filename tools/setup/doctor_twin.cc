#include "setup/doctor_twin.h"

#include <unistd.h>

#include <optional>

#include "setup/child_process.h"

namespace hook::setup {
namespace {

constexpr auto kTwinLimit = std::chrono::seconds(5);  // the twin's own watchdog ends it after 250 ms
constexpr int kTwinOutOfTime = 2;
constexpr int kAttempts = 3;

// A served event and its smallest payload that normalises.
struct Rehearsal {
  const char* event;
  const char* payload;
};

Rehearsal rehearsal_for(const AgentWiring& wiring) {
  if (wiring.form == ConfigForm::Plugin)
    return {"session.idle",
            R"({"type":"session.idle","properties":{"sessionID":"ses_hook_adapter_doctor"}})"};
  return {"SessionStart", R"({"hook_event_name":"SessionStart","session_id":"hook-adapter-doctor"})"};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  "))
    text.replace(at, 3, ": ");
  return text;
}

}  // namespace

TwinVerdict rehearse(const std::string& twin, const AgentWiring& wiring,
                     const std::vector<std::string>& arguments) {
  if (twin.empty() || ::access(twin.c_str(), X_OK) != 0)
    return {false, false, "no hook-adapter-check beside hook-adapter-setup (" + twin + ")"};
  const Rehearsal rehearsal = rehearsal_for(wiring);
  // The configured options, with --event set to the rehearsed event.
  std::vector<std::string> command = {twin, "--stop-before-send"};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    command.push_back(arguments[i]);
    if (arguments[i] == "--event" && i + 1 < arguments.size()) {
      command.push_back(rehearsal.event);
      ++i;
    }
  }
  // The twin's watchdog ends a run after 250 ms (exit status 2); on a busy
  // machine that says nothing about the wiring, so such a run is repeated.
  std::optional<int> status;
  std::string output;
  for (int attempt = 0; attempt < kAttempts && (attempt == 0 || status == kTwinOutOfTime); ++attempt) {
    auto process = ChildProcess::start(command);
    if (!process) return {false, false, process.why()};
    process->send(rehearsal.payload);
    process->close_input();
    const Deadline deadline = std::chrono::steady_clock::now() + kTwinLimit;
    output.clear();
    process->read_to_end(output, deadline, 8192);
    status = process->finish(deadline);
    if (!status) return {false, false, "hook-adapter-check did not finish within 5 s"};
  }
  return {*status == 0, *status == kTwinOutOfTime, trimmed(output)};
}

}  // namespace hook::setup
