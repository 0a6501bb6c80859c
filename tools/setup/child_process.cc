/*
 * Runs a program in its own process group, with pipes as its standard input and output. start
 * forks and returns an object that owns the child and the parent's pipe ends. Output goes through
 * one buffer: fill appends to it, and read_line and read_to_end take from it, so bytes after a
 * line wait for the next call. finish closes the input and reaps the child, killing the group at
 * the deadline; the destructor calls it for a child not yet finished.
 */
#include "setup/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fds.h"
#include "base/io.h"

namespace hook::setup {
namespace {

using std::chrono::steady_clock;

// The cap keeps the value within poll's int. Fractions are dropped, so poll can return shortly
// before the deadline; wait_readable then asks again.
int milliseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const std::vector<const char*>& argv, const char* directory, int input, int output) {
  // Standard error is discarded. Copies made by dup2 do not inherit close-on-exec, so the new
  // standard descriptors stay open across execv.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::setpgid(0, 0);
  // start does not report a failed chdir or execv; it shows as exit code 127 from finish. _exit
  // skips the exit handlers and stdio buffers copied from the parent.
  if (directory != nullptr && ::chdir(directory) != 0) ::_exit(127);
  ::execv(argv[0], const_cast<char* const*>(argv.data()));
  ::_exit(127);
}

}  // namespace

Outcome<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments,
                                          const std::string& directory) {
  // execv does not search PATH, and a relative path would be resolved after the chdir.
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '/')
    return refuse("no program to start");
  // A program that ends before reading its input must not end setup with it:
  // the write then fails with EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  auto to_child = cloexec_pipe();
  auto from_child = cloexec_pipe();
  if (!to_child.valid() || !from_child.valid())
    return refuse(std::string("cannot make a pipe: ") + std::strerror(errno));
  // Built before the fork, as allocating memory in the child is not async-signal-safe. The
  // pointers borrow from arguments, and execv needs the closing nullptr.
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& word : arguments) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return refuse(std::string("cannot start ") + arguments[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    become(argv, directory.empty() ? nullptr : directory.c_str(), to_child.first.get(),
           from_child.second.get());
  }
  ::setpgid(pid, pid);  // also here, so that a kill right after the fork reaches the group
  // The child's pipe ends close here with the two pairs. If the parent kept the output's write
  // end, reading would not meet the end.
  return ChildProcess(pid, std::move(to_child.second), std::move(from_child.first));
}

// Leaves -1 in other, so its destructor does not kill the child that now belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      buffered_(std::move(other.buffered_)),
      output_ended_(other.output_ended_) {}

ChildProcess::~ChildProcess() {
  // With the deadline already reached, a child that has ended is reaped and a running one is
  // killed at once.
  if (pid_ > 0) (void)finish(steady_clock::now());
}

bool ChildProcess::send(std::string_view bytes) {
  return input_.valid() && write_all(input_.get(), bytes).ok();
}

void ChildProcess::close_input() { input_.reset(); }

bool ChildProcess::wait_readable(Deadline deadline) const {
  for (;;) {
    pollfd watch{output_.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, milliseconds_until(deadline));
    // A closed output counts as ready too (POLLHUP); the read that follows then finds the end.
    if (ready > 0) return true;
    if (ready == 0 && steady_clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool ChildProcess::fill() {
  char buffer[16384];
  const ssize_t got = retry_on_interrupt([&] { return ::read(output_.get(), buffer, sizeof buffer); });
  // A read error is treated like the end of the output.
  if (got <= 0) {
    output_ended_ = true;
    return false;
  }
  buffered_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> ChildProcess::read_line(Deadline deadline, std::size_t limit) {
  for (;;) {
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    // Reached only when no whole line is buffered, so lines already read are returned even after
    // the deadline. An unterminated rest stays in the buffer for read_to_end.
    if (buffered_.size() > limit || output_ended_ || !wait_readable(deadline) || !fill()) return std::nullopt;
  }
}

bool ChildProcess::read_to_end(std::string& out, Deadline deadline, std::size_t limit) {
  while (!output_ended_ && buffered_.size() <= limit && wait_readable(deadline)) fill();
  // Whatever was read is handed over even when the result is false, which means that the end was
  // not reached.
  out += buffered_;
  buffered_.clear();
  return output_ended_;
}

std::optional<int> ChildProcess::finish(Deadline deadline) {
  if (pid_ <= 0) return std::nullopt;
  // Lets a child that reads until its input ends finish by itself.
  close_input();
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) {
      pid_ = -1;
      return std::nullopt;
    }
    // The group is killed so that processes the child started in it go too; the second kill
    // reaches the child even if it has no group of its own.
    if (steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      pid_ = -1;
      return std::nullopt;
    }
    ::usleep(2000);
  }
  // Once reaped, the number may go to another process, so it must not be waited for or killed
  // again.
  pid_ = -1;
  // A child ended by SIGTERM (15) gives 143, the way a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace hook::setup
