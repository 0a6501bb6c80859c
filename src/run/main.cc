// hook-adapter: started by an agent once per hook event. It prints nothing
// and always exits 0; the watchdog ends it 250 ms after start, and no signal
// but SIGKILL ends it sooner.

#include <unistd.h>

#include "run/process_start.h"
#include "run/run.h"
#include "run/watchdog.h"

// Only the budget build (bench/: hook-adapter-budget, counted under
// callgrind, which runs it some 50 times slower) sets a longer deadline; the
// adapter always has the 250 ms one.
#ifndef HOOK_RUN_DEADLINE_NS
#define HOOK_RUN_DEADLINE_NS hook::run::kRunDeadlineNanoseconds
#endif

int main(int argc, char** argv) {
  hook::run::ignore_termination_signals();
  hook::run::make_fatal_errors_quiet();
  hook::run::prepare_process();
  if (!hook::run::start_watchdog(&hook::run::exit_quietly, HOOK_RUN_DEADLINE_NS)) return 0;
  const char* const* arguments = argv;
  (void)hook::run::run_hook_event({arguments, static_cast<std::size_t>(argc)}, STDIN_FILENO);
  return 0;
}
