#include "collector/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/outcome_table.h"

namespace hook::collector {
namespace {

// The pipe's write end, for the handler; -1 until installed. A plain int:
// the handler may only touch lock-free values.
volatile sig_atomic_t g_stop_write_end = -1;

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // Nonblocking: if the pipe is full, a stop is already pending.
  (void)!::write(g_stop_write_end, &byte, 1);
  errno = saved;
}

bool set_flags(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  return status != -1 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

constexpr std::array<OutcomeText<StopSignalError>, 2> kStopSignalErrorTexts{{
    {StopSignalError::Pipe, "Pipe", "the stop signals' pipe could not be made"},
    {StopSignalError::Handler, "Handler", "the SIGINT and SIGTERM handlers could not be installed"},
}};
static_assert(in_ordinal_order(kStopSignalErrorTexts));

}  // namespace

const char* to_string(StopSignalError error) { return outcome_text(kStopSignalErrorTexts, error).name; }
const char* message(StopSignalError error) { return outcome_text(kStopSignalErrorTexts, error).message; }

Result<UniqueFd, StopSignalError> install_stop_signals() {
  int ends[2];
  if (::pipe(ends) != 0) return fail(StopSignalError::Pipe);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (!set_flags(read_end.get()) || !set_flags(write_end.get())) return fail(StopSignalError::Pipe);

  // The write end lives as long as the process: the handler may run at any time.
  g_stop_write_end = write_end.release();
  struct sigaction stop {};
  stop.sa_handler = &on_stop_signal;
  sigemptyset(&stop.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGINT, &stop, nullptr) != 0 || ::sigaction(SIGTERM, &stop, nullptr) != 0 ||
      ::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    return fail(StopSignalError::Handler);
  }
  return read_end;
}

}  // namespace hook::collector
