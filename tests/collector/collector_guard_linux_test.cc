// Linux only: pidfd_getfd and ptrace are how another process of the same
// user would take the collector's listening socket there.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "collector/frame_client.h"
#include "collector/guard_helpers.h"
#include "e2e/adapter_harness.h"
#include "support/foreign_listener.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

// Nothing hands the listening socket to another process: every descriptor
// the collector holds is close-on-exec, and another process of the same
// user can neither copy its descriptors (pidfd_getfd) nor trace it. An
// adapter of that user still verifies it and delivers.
TEST(CollectorGuard, NoOtherProcessOfTheUserCanTakeTheSocket) {
  if (!ForeignListener::can_switch_user()) GTEST_SKIP() << "running the collector as another user needs root";
  char base_template[] = "/tmp/hook-guard-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const std::string base = base_template;
  ASSERT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
  const std::string dir = base + "/c";

  const std::string collector_path = collector_binary();
  const UniqueFd out(::open((base + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const pid_t collector = ::fork();
  if (collector == 0) {
    ::dup2(out.get(), STDOUT_FILENO);
    ::dup2(out.get(), STDERR_FILENO);
    ::close_range(3, ~0U, 0);  // only what the collector opens itself is looked at
    become_nobody_or_exit();
    ::execl(collector_path.c_str(), collector_path.c_str(), "--dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string endpoint_path = dir + "/endpoint.json";
  for (int i = 0; i < 500 && ::access(endpoint_path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(::access(endpoint_path.c_str(), F_OK), 0) << read_file(base + "/out");

  // An accepted connection is held too, so that its descriptor is checked.
  // It holds the lock file, both ends of its stop pipe, the listener and
  // then that connection (from a client of its own user: others are
  // dropped at once).
  const std::string socket_path = dir + "/collector.sock";
  const pid_t holder = ::fork();
  if (holder == 0) {
    become_nobody_or_exit();
    FrameClient pending(socket_path);
    (void)pending.send(std::string("\0", 1));
    ::pause();
    ::_exit(0);
  }
  const std::string proc = "/proc/" + std::to_string(collector);
  constexpr std::size_t kHeld = 3 + 5;
  for (int i = 0; i < 200 && entries_of(proc + "/fd").size() < kHeld; ++i) std::this_thread::sleep_for(10ms);
  std::vector<int> descriptors;
  for (const std::string& name : entries_of(proc + "/fd")) {
    const int fd = std::atoi(name.c_str());
    if (fd <= 2) continue;
    descriptors.push_back(fd);
    const std::string info = read_file(proc + "/fdinfo/" + name);
    const std::size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    EXPECT_NE(flags & O_CLOEXEC, 0u) << "descriptor " << fd << " is inherited across exec";
  }
  EXPECT_GE(descriptors.size(), kHeld - 3);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  const int copied = as_nobody([&] {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, collector, 0));
    if (pidfd < 0) return 2;
    int taken = 0;
    for (const int fd : descriptors) taken += ::syscall(SYS_pidfd_getfd, pidfd, fd, 0) >= 0 ? 1 : 0;
    // Seized, not attached: a trace that works must not leave it stopped.
    const bool traced = ::syscall(SYS_ptrace, 0x4206 /* PTRACE_SEIZE */, collector, 0, 0) == 0;
    return taken == 0 && !traced ? 0 : 1;
  });
  EXPECT_EQ(copied, 0) << "1: a descriptor was copied or the collector traced";

  PrivateDirectory work;
  write_file(work.file("payload"), R"({"session_id":"s-1","turn_id":"t-1","hook_event_name":"Stop"})", 0644);
  AdapterOptions options;
  options.endpoint = endpoint_path;
  std::vector<std::string> command = options.command();
  command[0] = HOOK_CHECK_PATH;
  const UniqueFd payload(::open(work.file("payload").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd check_out(::open(work.file("check").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A loaded machine can make the twin miss its deadline (exit status 2),
  // most of all in the sanitizer build; that says nothing about trust.
  int checked = 2;
  for (int attempt = 0; attempt < 3 && checked == 2; ++attempt) {
    checked = as_nobody([&] {
      ::lseek(payload.get(), 0, SEEK_SET);
      ::dup2(payload.get(), STDIN_FILENO);
      ::dup2(check_out.get(), STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      return 127;
    });
  }
  EXPECT_EQ(checked, 0) << read_file(work.file("check"));

  ::kill(collector, SIGTERM);
  int status = 0;
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = ::waitpid(collector, &status, WNOHANG) == collector;
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  if (!reaped) {
    ADD_FAILURE() << "the collector did not stop";
    ::kill(collector, SIGKILL);
    ::waitpid(collector, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(base + "/out");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace hook::testing
