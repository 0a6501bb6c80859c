#pragma once

// Descriptors made the same way on Linux and macOS: none is inherited by the
// programs the process starts (close-on-exec), and no write on one of these
// sockets raises SIGPIPE on the macOS side, where a socket can carry that
// switch itself (Linux has none: writers there pass MSG_NOSIGNAL, as on
// macOS too). Linux sets close-on-exec atomically with the call; macOS has no
// such flags, so it is set right after, which is enough for a process that
// starts its children from one thread at a time, as tests and tools do.
// On failure the descriptors are invalid and errno tells why.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace hook {

struct DescriptorPair {
  UniqueFd first;
  UniqueFd second;
  bool valid() const { return first.valid() && second.valid(); }
};

// Sets or clears O_NONBLOCK on an open descriptor.
inline bool set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

namespace descriptors_detail {

inline bool close_on_exec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// Gives `fd` the properties the atomic flags give on Linux, plus SO_NOSIGPIPE.
// A new descriptor is blocking, so only a non-blocking one costs a call more.
inline UniqueFd prepared([[maybe_unused]] int fd, [[maybe_unused]] bool socket,
                         [[maybe_unused]] bool nonblocking) {
  UniqueFd owned(fd);
#ifdef __APPLE__
  if (!owned.valid() || !close_on_exec(fd) || (nonblocking && !set_nonblocking(fd, true))) return UniqueFd();
  const int on = 1;
  if (socket && ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return UniqueFd();
#endif
  return owned;
}

#ifdef __APPLE__
constexpr int kCloseOnExec = 0;
constexpr int kNonBlocking = 0;
#else
constexpr int kCloseOnExec = SOCK_CLOEXEC;
constexpr int kNonBlocking = SOCK_NONBLOCK;
#endif

}  // namespace descriptors_detail

// A Unix-domain stream socket, blocking unless `nonblocking`.
inline UniqueFd unix_stream_socket(bool nonblocking = false) {
  using namespace descriptors_detail;
  const int type = SOCK_STREAM | kCloseOnExec | (nonblocking ? kNonBlocking : 0);
  return prepared(::socket(AF_UNIX, type, 0), /*socket=*/true, nonblocking);
}

// Two connected Unix-domain stream sockets.
inline DescriptorPair unix_socket_pair() {
  using namespace descriptors_detail;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | kCloseOnExec, 0, fds) != 0) return {};
  return {prepared(fds[0], true, false), prepared(fds[1], true, false)};
}

// A pipe: `first` is its read end, `second` its write end; both ends
// blocking unless `nonblocking`.
inline DescriptorPair cloexec_pipe(bool nonblocking = false) {
  using namespace descriptors_detail;
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return {};
#else
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0) return {};
#endif
  return {prepared(fds[0], false, nonblocking), prepared(fds[1], false, nonblocking)};
}

// The next connection waiting on `listener`, blocking unless `nonblocking`
// whatever the listener is (macOS would otherwise pass a listener's
// O_NONBLOCK on, Linux does not).
inline UniqueFd accept_connection(int listener, bool nonblocking = false) {
  using namespace descriptors_detail;
#ifdef __APPLE__
  UniqueFd connection = prepared(::accept(listener, nullptr, nullptr), true, nonblocking);
  if (connection.valid() && !nonblocking && !set_nonblocking(connection.get(), false)) return UniqueFd();
  return connection;
#else
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0)));
#endif
}

}  // namespace hook
