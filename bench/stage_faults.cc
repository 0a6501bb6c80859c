// Where a fresh adapter process spends its page faults and time: runs the
// adapter's whole sequence once, like hook-adapter (same arguments, payload on
// standard input), and prints the minor faults and microseconds of each step
// it entered to standard error. Use it to see which step a change to memory
// use moves; whole-process figures come from scripts/bench-process.sh.
//
//   stage_faults --agent ... --event ... <payload.json

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "run/process_start.h"
#include "run/run.h"

namespace {

struct Mark {
  hook::run::RunStep step;
  long faults;
  long switches;  // voluntary (waits) and involuntary (preemptions) together
  long long nanoseconds;
};

Mark g_marks[17];
int g_mark_count = 0;

rusage usage_now() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage;
}

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void record(hook::run::RunStep step) {
  const rusage usage = usage_now();
  if (g_mark_count < 16) g_marks[g_mark_count++] = Mark{step, usage.ru_minflt, usage.ru_nvcsw + usage.ru_nivcsw, now_ns()};
}

}  // namespace

int main(int argc, char** argv) {
  const rusage start = usage_now();
  const long long start_ns = now_ns();
  hook::run::prepare_process();
  const char* const* arguments = argv;
  const hook::run::RunReport report =
      hook::run::run_hook_event({arguments, static_cast<std::size_t>(argc)}, STDIN_FILENO, &record);
  const rusage end = usage_now();
  const long long end_ns = now_ns();
  record(hook::run::RunStep::Delivered);  // only marks the end
  g_marks[g_mark_count - 1].nanoseconds = end_ns;

  std::fprintf(stderr, "%-22s %7s %9s %9s\n", "step", "faults", "switches", "us");
  std::fprintf(stderr, "%-22s %7ld %9ld %9s\n", "before main (exec)", start.ru_minflt,
               start.ru_nvcsw + start.ru_nivcsw, "-");
  for (int i = 0; i + 1 < g_mark_count; ++i) {
    const Mark& from = g_marks[i];
    const Mark& to = g_marks[i + 1];
    std::fprintf(stderr, "%-22s %7ld %9ld %9.1f\n", hook::run::to_string(from.step), to.faults - from.faults,
                 to.switches - from.switches, (to.nanoseconds - from.nanoseconds) / 1000.0);
  }
  std::fprintf(stderr, "%-22s %7ld %9ld %9.1f  (outcome: %s %s)\n", "whole run", end.ru_minflt - start.ru_minflt,
               end.ru_nvcsw + end.ru_nivcsw - start.ru_nvcsw - start.ru_nivcsw, (end_ns - start_ns) / 1000.0,
               hook::run::to_string(report.step), report.reason);
  return 0;
}
