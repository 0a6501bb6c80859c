#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "base/fds.h"
#include "base/unique_fd.h"

namespace hook::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    // Close-on-exec on both ends: only the descriptors placed by the spawn
    // file actions reach the child, and no other child inherits them.
    auto pipe = cloexec_pipe();
    if (!pipe.valid()) throw std::runtime_error("pipe");
    read = std::move(pipe.first);
    write = std::move(pipe.second);
  }
};

// Writes `bytes` `repeat` times; stops early when the child stops reading.
void feed(int fd, const std::string& bytes, std::uint64_t repeat, std::atomic<std::uint64_t>& written) {
  for (std::uint64_t round = 0; round < repeat; ++round) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EPIPE: the child ended or closed its input
      done += static_cast<std::size_t>(n);
      written += static_cast<std::uint64_t>(n);
    }
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // Ignored signals stay ignored across exec; the child must start with the
    // default actions, as it would under an agent.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &empty);
    // A group of its own, so the safety kill also reaches anything it started.
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void place(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void close(int target) { posix_spawn_file_actions_addclose(&actions_, target); }

  pid_t spawn(const std::vector<std::string>& args) {
#ifdef __GLIBC__
    // Last of the actions, after the placements: descriptors the test
    // process inherited without close-on-exec (from whatever started it)
    // must not reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions_, &attributes_, argv.data(), envp);
    if (error != 0) throw std::runtime_error("posix_spawn " + args[0]);
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads both output pipes to their end; kills the child if the limit passes.
void collect(pid_t pid, UniqueFd out, UniqueFd err, Clock::time_point limit, ChildOutcome& outcome) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    if (left.count() <= 0 && !outcome.killed) {
      ::kill(-pid, SIGKILL);
      outcome.killed = true;
    }
    const int ready = ::poll(fds, 2, outcome.killed ? -1 : static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::string describe(const ChildOutcome& outcome) {
  std::string text =
      outcome.exited ? "exit " + std::to_string(outcome.status) : "signal " + std::to_string(outcome.signal);
  if (outcome.killed) text += " (killed at the safety limit)";
  text += " after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(outcome.duration).count()) +
          " ms; stdout [" + outcome.out + "] stderr [" + outcome.err + "]";
  return text;
}

ChildOutcome run_child(const std::vector<std::string>& args, const ChildInput& input,
                       std::chrono::milliseconds safety_limit, const ChildObserver& observer) {
  // The feeder must see EPIPE, not die of it, when the child stops reading.
  ::signal(SIGPIPE, SIG_IGN);

  ChildOutcome outcome;
  Pipe out;
  Pipe err;
  Pipe in;
  SpawnSetup setup;
  if (input.mode == ChildInput::Mode::Closed) {
    setup.close(STDIN_FILENO);
  } else {
    setup.place(in.read.get(), STDIN_FILENO);
  }
  setup.place(out.write.get(), STDOUT_FILENO);
  setup.place(err.write.get(), STDERR_FILENO);

  const auto start = Clock::now();
  const pid_t pid = setup.spawn(args);
  in.read.reset();
  out.write.reset();
  err.write.reset();

  std::atomic<std::uint64_t> written{0};
  std::thread feeder;
  if (input.mode == ChildInput::Mode::Closed) {
    in.write.reset();
  } else {
    const bool close_after = input.mode == ChildInput::Mode::Bytes;
    feeder = std::thread([&, close_after] {
      feed(in.write.get(), input.bytes, input.repeat, written);
      if (close_after) in.write.reset();
    });
  }

  std::atomic<bool> ended{false};
  std::thread watcher;
  if (observer) watcher = std::thread([&] { observer(pid, ended); });

  collect(pid, std::move(out.read), std::move(err.read), start + safety_limit, outcome);
  ended = true;
  if (watcher.joinable()) watcher.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  outcome.duration = Clock::now() - start;
  if (feeder.joinable()) feeder.join();
  in.write.reset();

  outcome.input_written = written.load();
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace hook::testing
