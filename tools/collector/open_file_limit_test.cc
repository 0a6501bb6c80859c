#include "collector/open_file_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace hook::collector {
namespace {

TEST(OpenFileLimit, SlotsAreWhatFitsBesideTheCollectorsOwnDescriptors) {
  struct Case {
    std::uint64_t limit;
    std::size_t slots;
  };
  for (const Case c :
       {Case{256, 224},  // the usual macOS soft limit
        Case{543, 511}, Case{544, 512}, Case{1024, 512}, Case{33, 1}, Case{32, 1}, Case{0, 1}}) {
    EXPECT_EQ(slots_within(512, c.limit), c.slots) << c.limit;
  }
}

// Runs `body` in a child, whose limits the test may change for good, and
// gives its exit status: 0 when every expectation held, else the failed one.
int in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int soft_limit() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(limit.rlim_cur) : -1;
}

TEST(OpenFileLimit, RaisesTheSoftLimitAsFarAsTheHardLimitAllows) {
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  if (start.rlim_max != RLIM_INFINITY && start.rlim_max < 600) GTEST_SKIP() << "hard limit too low";

  const rlim_t hard = start.rlim_max;
  // A soft limit of 256 below a hard limit with room: raised to 512 + 32.
  EXPECT_EQ(in_child([hard] {
              rlimit low{256, hard};
              if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
              if (fit_open_file_limit(512) != 512) return 2;
              return soft_limit() == 544 ? 0 : 3;
            }),
            0);
  // A hard limit of 100: the soft limit goes up to it, and 68 slots fit.
  EXPECT_EQ(in_child([] {
              rlimit low{64, 100};
              if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
              if (fit_open_file_limit(512) != 68) return 2;
              return soft_limit() == 100 ? 0 : 3;
            }),
            0);
  // A higher soft limit is left as it is.
  EXPECT_EQ(in_child([hard] {
              rlimit high{600, hard};
              if (::setrlimit(RLIMIT_NOFILE, &high) != 0) return 1;
              if (fit_open_file_limit(512) != 512) return 2;
              return soft_limit() == 600 ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace hook::collector
