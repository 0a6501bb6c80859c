// The adapter stays quiet where the process itself is squeezed: when memory
// runs out under an address-space or data limit, and when its standard input
// is the controlling terminal while it runs in a background process group
// (where a read would stop the whole process, watchdog included). Each run
// is the real adapter binary, started by a child that first sets up the
// squeeze and then execs it.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "e2e/adapter_harness.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kSafetyLimit = 5s;

// argv and envp prepared before fork: the child of a threaded process may
// only make async-signal-safe calls.
struct PreparedCommand {
  explicit PreparedCommand(const std::vector<std::string>& args) : storage(args) {
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> argv;
  char* envp[1] = {nullptr};
};

struct Squeezed {
  std::optional<int> wait_status;  // nullopt: still running at the safety limit, then killed
  std::string out;
  std::string err;

  bool exited_quietly() const {
    return wait_status && WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == 0 && out.empty() &&
           err.empty();
  }
};

std::string describe(const Squeezed& run) {
  std::string text;
  if (!run.wait_status) {
    text = "still running at the safety limit (stopped?)";
  } else if (WIFEXITED(*run.wait_status)) {
    text = "exit status " + std::to_string(WEXITSTATUS(*run.wait_status));
  } else {
    text = "ended by signal " + std::to_string(WTERMSIG(*run.wait_status));
  }
  return text + "; stdout [" + run.out + "] stderr [" + run.err + "]";
}

// Waits for `pid` until the safety limit, then kills it. The wait status, or
// nullopt when it had to be killed.
std::optional<int> reap_within_limit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    std::this_thread::sleep_for(2ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

// Runs `command` in a child with `input` as standard input and its output
// kept in files of `dir`; `in_child` runs in the child just before exec and
// may only make async-signal-safe calls. It returns the wait status the
// child should report instead of exec'ing, or -1 to go on.
Squeezed run_squeezed(const PrivateDirectory& dir, const std::vector<std::string>& command, int input,
                      const std::function<int()>& in_child) {
  PreparedCommand prepared(command);
  const UniqueFd out(::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const UniqueFd err(::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Squeezed run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(out.get(), STDOUT_FILENO);
    ::dup2(err.get(), STDERR_FILENO);
    const int early = in_child();
    if (early >= 0) ::_exit(early);
    ::execve(prepared.argv[0], prepared.argv.data(), prepared.envp);
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  run.wait_status = reap_within_limit(pid);
  run.out = read_file(dir.file("out"));
  run.err = read_file(dir.file("err"));
  return run;
}

std::string stop_payload(std::size_t size) {
  const std::string head = R"({"session_id":"s-1","turn_id":"t-1","hook_event_name":"Stop","padding":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

#if defined(HOOK_INSTRUMENTED_BUILD) || !defined(HOOK_STATIC_ADAPTER)
constexpr const char* kNoMemoryLimitRuns =
    "memory limits are calibrated for the statically linked, uninstrumented adapter (the sanitizer "
    "runtime cannot start under an address-space limit, and a dynamically linked one needs more "
    "address space before main)";
#else
constexpr const char* kNoMemoryLimitRuns = nullptr;
#endif

// With a limit that makes an allocation of the run fail, the run ends
// quietly with status 0 and delivers nothing; without one, the same run
// delivers (so each limited row really stopped the run short).
TEST(QuietExit, OutOfMemoryEndsQuietlyWithStatusZero) {
  if (kNoMemoryLimitRuns != nullptr) GTEST_SKIP() << kNoMemoryLimitRuns;
  struct Case {
    const char* name;
    std::size_t payload_bytes;
    int resource;  // RLIMIT_AS or RLIMIT_DATA; -1: no limit
    rlim_t limit_bytes;
  };
  constexpr std::size_t kSmall = 100;
  constexpr std::size_t kMiB = 1024 * 1024;
  const Case cases[] = {
      {"small payload, no limit", kSmall, -1, 0},
      {"1 MiB payload, no limit", kMiB, -1, 0},
      {"small payload, 2.5 MB of address space", kSmall, RLIMIT_AS, 2'500'000},
      // A whole 1 MiB run needs under 3 MB of address space and 1.5 MB of
      // data: the payload buffer is the one big block.
      {"1 MiB payload, 2.2 MB of address space", kMiB, RLIMIT_AS, 2'200'000},
      {"small payload, 1 MB of data", kSmall, RLIMIT_DATA, 1'000'000},
      {"1 MiB payload, 1.2 MB of data", kMiB, RLIMIT_DATA, 1'200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCollector collector;
    PrivateDirectory dir;
    write_file(dir.file("payload.json"), stop_payload(c.payload_bytes));
    const UniqueFd input(::open(dir.file("payload.json").c_str(), O_RDONLY | O_CLOEXEC));
    AdapterOptions options;
    options.endpoint = collector.endpoint_path();
    const Squeezed run = run_squeezed(dir, options.command(), input.get(), [&c] {
      if (c.resource >= 0) {
        const rlimit limit{c.limit_bytes, c.limit_bytes};
        if (::setrlimit(c.resource, &limit) != 0) return 126;
      }
      return -1;
    });
    EXPECT_TRUE(run.exited_quietly()) << describe(run);
    EXPECT_EQ(collector.connection_count(), c.resource < 0 ? 1u : 0u);
  }
}

// Standard input is the controlling terminal, and the adapter runs in a
// background process group of that terminal's session: its read must fail
// (and the event be dropped) instead of stopping the process for good.
TEST(QuietExit, BackgroundReadOfTheTerminalEndsQuietly) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  const UniqueFd terminal(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_path = ::ptsname(master);

  TestCollector collector;
  PrivateDirectory dir;
  AdapterOptions options;
  options.endpoint = collector.endpoint_path();
  const UniqueFd no_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The child leads a new session whose controlling terminal is the pty (so
  // its own group is the terminal's foreground group), then starts the
  // adapter in a process group of its own: a background group, and not an
  // orphaned one, since its parent is in the same session.
  const PreparedCommand adapter(options.command());
  const Squeezed run = run_squeezed(dir, {"/bin/true"}, no_input.get(), [&] {
    if (::setsid() < 0) return 120;
    const int slave = ::open(slave_path.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) return 121;
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      ::dup2(slave, STDIN_FILENO);
      ::close(slave);
      ::execve(adapter.argv[0], adapter.argv.data(), adapter.envp);
      ::_exit(127);
    }
    if (child < 0) return 122;
    ::setpgid(child, child);  // whichever of the two runs first
    // Passes the adapter's end on as this process's own (the test reaps
    // this one); a stopped adapter is still there when the test's safety
    // limit kills this process, and is killed with its group then.
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 2) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
      if (waited_ms >= 4000) {
        ::kill(-child, SIGKILL);
        return 124;
      }
      const timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  });
  EXPECT_TRUE(run.exited_quietly()) << describe(run) << " (124: stopped, killed after 4 s)";
  EXPECT_EQ(collector.connection_count(), 0u);
}

}  // namespace
}  // namespace hook::testing
