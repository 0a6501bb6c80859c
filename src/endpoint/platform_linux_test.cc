// Linux only: the start time comes from /proc/PID/stat.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "endpoint/platform.h"

namespace hook::endpoint {
namespace {

std::uint64_t boot_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The command name in /proc/PID/stat may hold spaces and parentheses; the
// start time must still come from field 22, in microseconds since boot.
TEST(Platform, StartTimeIsMicrosecondsSinceBootWhateverTheCommandName) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const std::uint64_t before = boot_microseconds();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NAME, "x) 1 2 3 (y) 9");
    (void)!::write(ready[1], "R", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto started_at = process_started_at(static_cast<std::uint32_t>(child));
  const std::uint64_t after = boot_microseconds();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(started_at.ok());
  const std::uint64_t tick = 1000000u / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  EXPECT_GE(started_at.value() + tick, before);
  EXPECT_LE(started_at.value(), after);
  EXPECT_EQ(started_at.value() % tick, 0u) << "whole clock ticks";
}
}  // namespace
}  // namespace hook::endpoint
