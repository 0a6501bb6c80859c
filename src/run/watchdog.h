#pragma once

// The run deadline: a detached thread that sleeps 250 ms (relative, resumed
// for the time remaining after a signal) and then ends the whole process,
// whatever the main thread is doing.

#include <cstdint>

namespace hook::run {

inline constexpr std::int64_t kRunDeadlineNanoseconds = 250'000'000;

// What the watchdog does when the deadline passes. It must not return and
// must not tear down anything the main thread may still be using, so it ends
// the process with _exit (no atexit handlers, no static destructors).
using DeadlineAction = void (*)();

// The adapter's action: end the process with status 0.
[[noreturn]] void exit_quietly();

// Starts and detaches the watchdog thread. False when the thread could not be
// created; the run then ends at once.
[[nodiscard]] bool start_watchdog(DeadlineAction on_deadline = &exit_quietly,
                                  std::int64_t deadline_ns = kRunDeadlineNanoseconds);

}  // namespace hook::run
