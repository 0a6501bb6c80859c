#include "run/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <initializer_list>
#include <new>

#include "run/watchdog.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// The run's big blocks (the payload buffer, the parsed document) would each
// get a mapping of their own, and releasing them before exit would unmap each
// one: a system call and a TLB flush on every processor the process ran on,
// for memory the exit frees anyway. Kept in the heap, they are released
// without a system call and handed back to the system once, at exit.
void keep_blocks_in_heap() {
#if defined(__GLIBC__)
  constexpr int kLargestBlock = 32 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kLargestBlock);
  ::mallopt(M_TRIM_THRESHOLD, kLargestBlock);
#endif
}

void ignore_signals(std::initializer_list<int> signals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : signals) ::sigaction(signal, &ignore, nullptr);
}

}  // namespace

void ignore_termination_signals() { ignore_signals({SIGTERM, SIGINT, SIGHUP, SIGQUIT}); }

void prepare_process() {
  keep_blocks_in_heap();
  ignore_signals({SIGPIPE, SIGTTIN, SIGTTOU});
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_open(fd)) fill_with_dev_null(fd);
  }
}

void make_fatal_errors_quiet() {
  std::set_new_handler(&exit_quietly);
  std::set_terminate(&exit_quietly);
}

}  // namespace hook::run
