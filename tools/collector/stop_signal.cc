#include "collector/stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fds.h"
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

constexpr std::array<OutcomeText<StopSignalError>, 2> kStopSignalErrorTexts{{
    {StopSignalError::Pipe, "Pipe", "the stop signals' pipe could not be made"},
    {StopSignalError::Handler, "Handler", "the SIGINT and SIGTERM handlers could not be installed"},
}};
static_assert(in_ordinal_order(kStopSignalErrorTexts));

}  // namespace

const char* to_string(StopSignalError error) { return outcome_text(kStopSignalErrorTexts, error).name; }
const char* message(StopSignalError error) { return outcome_text(kStopSignalErrorTexts, error).message; }

Result<UniqueFd, StopSignalError> install_stop_signals() {
  DescriptorPair pipe = cloexec_pipe(/*nonblocking=*/true);
  if (!pipe.valid()) return fail(StopSignalError::Pipe, describe("pipe: ", ErrnoText{errno}));
  UniqueFd read_end = std::move(pipe.first);
  UniqueFd write_end = std::move(pipe.second);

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
    return fail(StopSignalError::Handler, describe("sigaction: ", ErrnoText{errno}));
  }
  return read_end;
}

}  // namespace hook::collector
