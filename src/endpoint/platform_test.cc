/*
 * Checks the platform queries through descriptors and pids whose answers are known beforehand: a
 * socket pair held by this process, descriptors without a peer, and pids that name no process.
 * Failures must come back as Untrusted, not as a made-up identity.
 */
#include "endpoint/platform.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "base/fds.h"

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
  // Both ends are created here, so the peer's pid, start time and user can all be compared with
  // this process's own.
  const auto pair = unix_socket_pair();
  ASSERT_TRUE(pair.valid());
  const UniqueFd& a = pair.first;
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
  const UniqueFd unconnected = unix_stream_socket();
  const auto pipe = cloexec_pipe();
  ASSERT_TRUE(pipe.valid());
  // Three different failures: a socket never connected, a descriptor that is no socket, and no
  // descriptor at all.
  for (const int fd : {unconnected.get(), pipe.first.get(), -1}) {
    const auto peer = verify_peer(fd);
    ASSERT_FALSE(peer.ok()) << fd;
    EXPECT_EQ(peer.error(), CollectorFailure::Untrusted);
  }
}

TEST(Platform, ProcessThatDoesNotExistHasNoStartTime) {
  // The second value is the largest 32-bit number, which turns into -1 when converted to a signed
  // pid.
  for (const std::uint32_t pid : {0u, 4294967295u}) {
    const auto started_at = process_started_at(pid);
    ASSERT_FALSE(started_at.ok()) << pid;
    EXPECT_EQ(started_at.error(), CollectorFailure::Untrusted);
  }
}

}  // namespace
}  // namespace hook::endpoint
