// macOS only: the peer and start-time queries against what the process table
// says. Compiled by the cross build; run wherever a Mac runs the suite.

#include <libproc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/fds.h"
#include "endpoint/platform.h"

namespace hook::endpoint {
namespace {

// Reads the wall clock, not a monotonic one, because proc_bsdinfo states start times as seconds
// and microseconds of wall-clock time and the two are compared directly.
std::uint64_t now_microseconds() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
}

// A child that listens on a socket of its own and does nothing else, so that
// the listener's last user, which macOS reports as the peer, is the child.
class ForkedListener {
 public:
  // Each early return leaves listening_ false, so a test must check listening() before using the
  // object. The directory and path are set before the fork because the child builds its bind
  // address from its own copy of them.
  ForkedListener() {
    char directory[] = "/tmp/hook-peer.XXXXXX";  // short: a socket path holds 103 bytes
    if (::mkdtemp(directory) == nullptr) return;
    directory_ = directory;
    path_ = directory_ + "/listener.sock";
    auto ready = cloexec_pipe();
    if (!ready.valid()) return;
    // Together with after_fork_ this brackets the fork, giving the range in which the child's
    // start time must lie.
    before_fork_ = now_microseconds();
    pid_ = ::fork();
    if (pid_ == 0) {
      ready.first.reset();
      UniqueFd listener = unix_stream_socket();
      const sockaddr_un address = this->address();
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener.get(), 4) != 0) {
        ::_exit(1);
      }
      (void)!::write(ready.second.get(), "R", 1);
      // The child must never leave this block, or it would go on running the test suite as a
      // second process. The destructor ends it with SIGKILL.
      for (;;) ::pause();
    }
    after_fork_ = now_microseconds();
    // The parent gives up its write end so that a child that exits before writing makes the read
    // below return 0 instead of blocking for ever.
    ready.second.reset();
    char byte = 0;
    // The byte is sent only after bind and listen succeed, so once it arrives a connect cannot
    // come too early. After a failed fork pid_ is -1 and no read is attempted.
    listening_ = pid_ > 0 && ::read(ready.first.get(), &byte, 1) == 1;
  }
  ~ForkedListener() {
    // The test on pid_ matters: kill with -1 would signal every process this user may signal.
    // Waiting reaps the child, and the socket file goes first because rmdir needs an empty
    // directory.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!directory_.empty()) ::rmdir(directory_.c_str());
  }
  // A copy would kill the same pid and remove the same files a second time.
  ForkedListener(const ForkedListener&) = delete;
  ForkedListener& operator=(const ForkedListener&) = delete;

  bool listening() const { return listening_; }
  pid_t pid() const { return pid_; }
  std::uint64_t before_fork() const { return before_fork_; }
  std::uint64_t after_fork() const { return after_fork_; }

  sockaddr_un address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero of the cleared struct. The
    // path takes 35 bytes, 21 for the directory and 14 for "/listener.sock", so it is not cut.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    return address;
  }

 private:
  std::string directory_;
  std::string path_;
  pid_t pid_ = -1;
  bool listening_ = false;
  std::uint64_t before_fork_ = 0;
  std::uint64_t after_fork_ = 0;
};

TEST(PlatformMacos, PeerIsTheForkedListenerAsTheProcessTableKnowsIt) {
  const ForkedListener listener;
  ASSERT_TRUE(listener.listening());
  const UniqueFd client = unix_stream_socket();
  const sockaddr_un address = listener.address();
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const auto peer = verify_peer(client.get());
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(peer->pid, static_cast<std::uint32_t>(listener.pid()));
  EXPECT_EQ(peer->uid, ::geteuid());
  const auto started_at = process_started_at(peer->pid);
  ASSERT_TRUE(started_at.ok());
  EXPECT_EQ(peer->started_at, started_at.value());
}

// Wall-clock microseconds taken at fork, exactly as proc_pidinfo states them.
TEST(PlatformMacos, StartTimeIsTheProcessTablesWallClockAtFork) {
  const ForkedListener child;
  ASSERT_TRUE(child.listening());
  // The parent and the child have different pids and start times, so an answer that ignored the
  // pid would fail for one of them.
  for (const pid_t pid : {::getpid(), child.pid()}) {
    proc_bsdinfo info{};
    ASSERT_EQ(::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info), static_cast<int>(sizeof info));
    const auto started_at = process_started_at(static_cast<std::uint32_t>(pid));
    ASSERT_TRUE(started_at.ok()) << pid;
    EXPECT_EQ(started_at.value(), info.pbi_start_tvsec * 1000000u + info.pbi_start_tvusec) << pid;
  }
  const auto child_started_at = process_started_at(static_cast<std::uint32_t>(child.pid()));
  ASSERT_TRUE(child_started_at.ok());
  EXPECT_GE(child_started_at.value(), child.before_fork());
  EXPECT_LE(child_started_at.value(), child.after_fork());
}

}  // namespace
}  // namespace hook::endpoint
