#include "run/watchdog.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace hook::run {
namespace {

struct WatchdogPlan {
  DeadlineAction on_deadline;
  std::int64_t deadline_ns;
};

// The watchdog only sleeps; a small stack keeps the thread from mapping more
// than it needs.
constexpr std::size_t kWatchdogStackBytes = std::size_t{64} * 1024;

void sleep_relative(std::int64_t nanoseconds) {
  timespec remaining{static_cast<time_t>(nanoseconds / 1'000'000'000),
                     static_cast<long>(nanoseconds % 1'000'000'000)};
  // nanosleep reports the time left when a signal interrupts it, so the
  // deadline is neither shortened nor lengthened by signals.
  while (::nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {}
}

void* watchdog_main(void* argument) {
  // The plan lives in static storage (one watchdog per process), so nothing
  // here depends on the main thread's memory.
  const auto* plan = static_cast<const WatchdogPlan*>(argument);
  sleep_relative(plan->deadline_ns);
  plan->on_deadline();
  return nullptr;
}

WatchdogPlan g_plan{};

}  // namespace

void exit_quietly() { ::_exit(0); }

bool start_watchdog(DeadlineAction on_deadline, std::int64_t deadline_ns) {
  g_plan = WatchdogPlan{on_deadline, deadline_ns};
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attributes, kWatchdogStackBytes);
  pthread_t thread;
  const int created = ::pthread_create(&thread, &attributes, &watchdog_main, &g_plan);
  ::pthread_attr_destroy(&attributes);
  return created == 0;
}

}  // namespace hook::run
