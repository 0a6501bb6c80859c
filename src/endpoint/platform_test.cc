#include "endpoint/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>

namespace hook::endpoint {
namespace {

TEST(Platform, StreamSocketIsCloseOnExec) {
  auto socket = open_stream_socket();
  ASSERT_TRUE(socket.ok());
  EXPECT_NE(::fcntl(socket->get(), F_GETFD) & FD_CLOEXEC, 0);
  int type = 0;
  socklen_t length = sizeof type;
  ASSERT_EQ(::getsockopt(socket->get(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
}

TEST(Platform, PeerOfASocketPairIsThisProcess) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const UniqueFd a(fds[0]);
  const UniqueFd b(fds[1]);
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto started_at = process_started_at(self);
  ASSERT_TRUE(started_at.ok());

  const auto peer = verify_peer(a.get());
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(peer->pid, self);
  EXPECT_EQ(peer->started_at, started_at.value());
  EXPECT_EQ(peer->uid, ::geteuid());
}

TEST(Platform, NoPeerIsUntrusted) {
  const UniqueFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const UniqueFd pipe_read(fds[0]);
  const UniqueFd pipe_write(fds[1]);
  for (const int fd : {unconnected.get(), pipe_read.get(), -1}) {
    const auto peer = verify_peer(fd);
    ASSERT_FALSE(peer.ok()) << fd;
    EXPECT_EQ(peer.error(), CollectorFailure::Untrusted);
  }
}

TEST(Platform, ProcessThatDoesNotExistHasNoStartTime) {
  for (const std::uint32_t pid : {0u, 4294967295u}) {
    const auto started_at = process_started_at(pid);
    ASSERT_FALSE(started_at.ok()) << pid;
    EXPECT_EQ(started_at.error(), CollectorFailure::Untrusted);
  }
}

#ifdef __linux__
std::uint64_t boot_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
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
#endif

}  // namespace
}  // namespace hook::endpoint
