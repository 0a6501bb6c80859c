#pragma once

// Runs a program as a child process the way an agent's hook system does:
// an argument vector, bytes on standard input, standard output and standard
// error captured, and the exit status, signal and wall-clock time reported.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hook::testing {

struct ChildInput {
  enum class Mode {
    Bytes,     // `bytes` written `repeat` times by a feeder thread, then closed
    KeptOpen,  // `bytes` written, then held open until the child has ended
    Closed,    // descriptor 0 is not open at all when the child starts
  };
  Mode mode = Mode::Bytes;
  std::string bytes;
  std::uint64_t repeat = 1;  // a huge stream from a small pattern
};

struct ChildOutcome {
  bool exited = false;                  // ended through exit (then `status` is valid)
  int status = -1;                      // exit status
  int signal = 0;                       // the signal that ended it, when !exited
  bool killed = false;                  // outlived the safety limit and was killed
  std::string out;                      // everything written to standard output
  std::string err;                      // everything written to standard error
  std::chrono::nanoseconds duration{};  // from spawn until it was reaped
  std::uint64_t input_written = 0;      // bytes of standard input it took

  bool exited_quietly() const { return exited && status == 0 && out.empty() && err.empty(); }
};

// `args[0]` is the program path. The child gets an empty environment, the
// default action for every signal and an empty signal mask. A child still
// running after `safety_limit` is killed so a broken program cannot hang the
// tests; `killed` then tells it.
// One line for failure messages: how it ended, how long it took, its output.
std::string describe(const ChildOutcome& outcome);

// Watches a running child from a thread of its own, from just after the spawn
// until `ended` turns true (the child has closed its output, normally by
// exiting). The child is reaped only after the observer returned, so `pid`
// names the child, or its zombie, for as long as the observer runs.
using ChildObserver = std::function<void(pid_t pid, const std::atomic<bool>& ended)>;

ChildOutcome run_child(const std::vector<std::string>& args, const ChildInput& input = {},
                       std::chrono::milliseconds safety_limit = std::chrono::seconds(10),
                       const ChildObserver& observer = {});

}  // namespace hook::testing
