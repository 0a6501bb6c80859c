#include "run/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace hook::run {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void fill_with_dev_null(int fd) {
  // open() returns the lowest free descriptor, which is `fd` when the lower
  // ones are open; dup2 covers the case where it is not.
  const int opened = ::open("/dev/null", O_RDWR);
  if (opened < 0 || opened == fd) return;
  ::dup2(opened, fd);
  ::close(opened);
}

}  // namespace

void prepare_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_open(fd)) fill_with_dev_null(fd);
  }
}

}  // namespace hook::run
