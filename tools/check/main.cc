// hook-adapter-check: the adapter's diagnostic twin. Same six options, same
// payload on standard input, the very same run; but it says where the event
// was refused and why, and its exit status tells delivery (0) from refusal.
// With --version alone it lists the supported agents and their versions;
// --stop-before-send rehearses a run without delivering (see kHelp).

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "event/agent_profile.h"
#include "run/process_start.h"
#include "run/run.h"
#include "run/watchdog.h"

namespace {

// Written by the main thread, read by the watchdog; an atomic because here,
// unlike in the adapter, the two threads share what the step is.
std::atomic<hook::run::RunStep> g_current_step{hook::run::RunStep::CommandLine};

void remember_step(hook::run::RunStep step) { g_current_step.store(step); }

constexpr int kRefused = 1;
constexpr int kDeadline = 2;

[[noreturn]] void report_deadline() {
  // Only async-signal-safe calls: the main thread may be anywhere.
  const char* step = hook::run::to_string(g_current_step.load());
  const char prefix[] = "refused at ";
  const char suffix[] = ": Deadline (the run did not finish within 250 ms)\n";
  (void)!::write(STDOUT_FILENO, prefix, sizeof prefix - 1);
  (void)!::write(STDOUT_FILENO, step, std::strlen(step));
  (void)!::write(STDOUT_FILENO, suffix, sizeof suffix - 1);
  ::_exit(kDeadline);
}

constexpr const char kHelp[] =
    "usage: hook-adapter-check [--stop-before-send] --agent A --agent-version V --installation ID\n"
    "                          --revision N --endpoint PATH --event E   < payload\n"
    "       hook-adapter-check --version\n"
    "\n"
    "Runs one hook event exactly as hook-adapter does and says where it was refused and why. Exit\n"
    "status: 0 delivered (or, with --stop-before-send, ready to send), 1 refused, 2 out of time.\n"
    "\n"
    "--stop-before-send goes through every step up to the frame (command line, payload,\n"
    "normalisation, the collector's directory, descriptor and peer check, the revision, the frame\n"
    "built and measured) and stops before a byte of it is sent. The collector sees a connection\n"
    "that is accepted and closes without a frame: it records nothing. hook-adapter-setup doctor\n"
    "uses this mode.\n"
    "--version lists the agents the adapter serves, each with the one version it accepts.\n";

}  // namespace

// `hook-adapter-check --version`: the agents the adapter serves, one per
// line with the one version it accepts for each ("claude-code 2.1.318"), for
// people and for scripts that write agent configurations.
int print_supported_agents() {
  for (const hook::event::AgentProfile* profile : hook::event::kAgentProfiles) {
    std::printf("%.*s %.*s\n", static_cast<int>(profile->command_line_name.size()),
                profile->command_line_name.data(), static_cast<int>(profile->pinned_version.size()),
                profile->pinned_version.data());
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return print_supported_agents();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // The rehearsal switch is the twin's own and comes first; the run sees
  // the adapter's command line without it.
  const bool rehearse = argc > 1 && std::strcmp(argv[1], "--stop-before-send") == 0;
  if (rehearse) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  hook::run::prepare_process();
  if (!hook::run::start_watchdog(&report_deadline)) {
    std::fputs("refused at start: the watchdog thread could not be created\n", stdout);
    return kRefused;
  }
  const char* const* arguments = argv;
  const hook::run::RunReport report = hook::run::run_hook_event(
      {arguments, static_cast<std::size_t>(argc)}, STDIN_FILENO, &remember_step,
      rehearse ? hook::run::RunExtent::StopBeforeSend : hook::run::RunExtent::Deliver);
  if (report.stopped_before_send) {
    std::fputs("ready to send: every check up to the frame passed; stopped before sending, nothing sent\n",
               stdout);
    return 0;
  }
  if (report.delivered()) {
    std::fputs("delivered and acknowledged\n", stdout);
    return 0;
  }
  // The first line names the step and the code; the second says what the
  // code means, and where and why when the step could tell.
  std::printf("refused at %s: %s\n", hook::run::to_string(report.step), report.reason);
  if (report.detail.empty()) {
    std::printf("  %s\n", report.message);
  } else {
    std::printf("  %s\n", report.detail.text().c_str());
  }
  return kRefused;
}
