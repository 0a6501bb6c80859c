/*
 * Forks a child that binds a Unix socket, may give up root before or after listen(), and then
 * drains whatever connects. The child sends one status byte through a pipe and the constructor
 * waits for it, so a test can connect as soon as ready() is true. The destructor kills and reaps
 * the child before removing the socket file.
 */
#include "support/foreign_listener.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/fds.h"
#include "support/socket_address.h"

namespace hook::testing {

bool ForeignListener::can_switch_user() { return ::geteuid() == 0; }

namespace {

// Runs in the forked child: only system calls from here on, no allocation,
// no return into the test.
[[noreturn]] void run_listener(const sockaddr_un& address, const char* path, ForeignListener::User user,
                               int report) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // Drop inherited descriptors (the test's own collectors among them), so
  // that their peers see them close when the test closes them.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != report) ::close(fd);
  }
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ::unlink(path);
  auto become_nobody = [] {
    // The uid goes last: after setuid() gives up root, the process may no longer change its groups
    // or gid.
    return ::setgroups(0, nullptr) == 0 && ::setgid(ForeignListener::kNobody) == 0 &&
           ::setuid(ForeignListener::kNobody) == 0;
  };
  // The kernel records the listener's credentials at listen().
  bool ok = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (ok && user == ForeignListener::User::Nobody) ok = become_nobody();
  ok = ok && ::listen(s, 16) == 0;
  if (ok && user == ForeignListener::User::NobodyAfterListening) ok = become_nobody();
  const char status = ok ? 'R' : 'F';
  (void)!::write(report, &status, 1);
  if (!ok) ::_exit(1);
  for (;;) {
    const int connection = ::accept(s, nullptr, nullptr);
    if (connection < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    // Clients are served one at a time: a second one waits in the backlog until the first closes.
    char buffer[256];
    while (::read(connection, buffer, sizeof buffer) > 0) {}
    ::close(connection);
  }
}

}  // namespace

ForeignListener::ForeignListener(const std::string& socket_path, User user) : socket_path_(socket_path) {
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) {
    ADD_FAILURE() << "socket path too long to bind: " << socket_path;
    return;
  }
  auto report = cloexec_pipe();
  if (!report.valid()) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  UniqueFd read_end = std::move(report.first);
  UniqueFd write_end = std::move(report.second);
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) run_listener(address, socket_path_.c_str(), user, write_end.get());
  // With the parent's copy closed, a child that dies before reporting leaves the pipe at end of
  // file: read() returns 0 and ready_ stays false without the full 5000 ms wait.
  write_end.reset();
  pollfd wait{read_end.get(), POLLIN, 0};
  char status = 0;
  ready_ = ::poll(&wait, 1, 5000) == 1 && ::read(read_end.get(), &status, 1) == 1 && status == 'R';
}

ForeignListener::~ForeignListener() {
  // pid_ is still -1 when the constructor gave up early, and kill(-1) would signal every process
  // this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  ::unlink(socket_path_.c_str());
}

}  // namespace hook::testing
