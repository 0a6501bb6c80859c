// Where a fresh adapter process spends its page faults and time: runs the
// adapter's whole sequence once, like hook-adapter (same arguments, payload on
// standard input), and prints the minor faults and microseconds of each step
// it entered to standard error. Use it to see which step a change to memory
// use moves; whole-process figures come from bench/bench-process.sh.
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

// More than the run has steps, plus its end.
constexpr int kMaxMarks = 16;
Mark g_marks[kMaxMarks];
int g_mark_count = 0;

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

Mark take_mark(hook::run::RunStep step) {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return Mark{step, usage.ru_minflt, usage.ru_nvcsw + usage.ru_nivcsw, now_ns()};
}

void record(hook::run::RunStep step) {
  if (g_mark_count < kMaxMarks) g_marks[g_mark_count++] = take_mark(step);
}

}  // namespace

int main(int argc, char** argv) {
  const Mark start = take_mark(hook::run::RunStep::CommandLine);  // only its counts are used
  hook::run::prepare_process();
  const char* const* arguments = argv;
  const hook::run::RunReport report =
      hook::run::run_hook_event({arguments, static_cast<std::size_t>(argc)}, STDIN_FILENO, &record);
  record(hook::run::RunStep::Delivered);  // the end of the last step; its name is not printed
  const Mark& end = g_marks[g_mark_count - 1];

  std::fprintf(stderr, "%-22s %7s %9s %9s\n", "step", "faults", "switches", "us");
  std::fprintf(stderr, "%-22s %7ld %9ld %9s\n", "before main (exec)", start.faults, start.switches, "-");
  for (int i = 0; i + 1 < g_mark_count; ++i) {
    const Mark& from = g_marks[i];
    const Mark& to = g_marks[i + 1];
    std::fprintf(stderr, "%-22s %7ld %9ld %9.1f\n", hook::run::to_string(from.step), to.faults - from.faults,
                 to.switches - from.switches, (to.nanoseconds - from.nanoseconds) / 1000.0);
  }
  std::fprintf(stderr, "%-22s %7ld %9ld %9.1f  (outcome: %s %s)\n", "whole run", end.faults - start.faults,
               end.switches - start.switches, (end.nanoseconds - start.nanoseconds) / 1000.0,
               hook::run::to_string(report.step), report.reason);
  return 0;
}
