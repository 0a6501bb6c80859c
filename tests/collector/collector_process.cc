/*
 * Starts the collector with posix_spawn, its output and errors going to files, and follows it by
 * polling those files and waitpid. The constructor sets pid_, and reap() is the one place that
 * collects the child and stores its result in status_. running(), stop(), wait_for_exit() and the
 * destructor all go through it, so they can be called in any order and repeated. A test normally
 * waits for the published descriptor before it connects, then stops the collector and reads the
 * files.
 */
#include "collector/collector_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/unique_fd.h"

namespace hook::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

const char* collector_binary() { return HOOK_COLLECTOR_PATH; }

// A file that cannot be opened reads as empty text, so pollers can call this before the file
// exists.
std::string read_file(const std::string& path) {
  std::string text;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::string> read_lines(const std::string& path) {
  const std::string text = read_file(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // For "a\nb" the starts are 0, 2 and 4, giving "a" and "b"; for "a\n" the second start equals
    // the size, so no empty last line is added.
    start = end + 1;
  }
  return lines;
}

CollectorProcess::CollectorProcess(std::string dir, std::string output_path, std::string stderr_path,
                                   Output output, std::vector<std::string> more)
    : dir_(std::move(dir)), output_path_(std::move(output_path)), stderr_path_(std::move(stderr_path)) {
  std::vector<std::string> args = {collector_binary(), "--dir", dir_};
  if (output == Output::OptionFile) {
    args.push_back("--output");
    args.push_back(output_path_);
  }
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == Output::StandardOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The collector starts with default signal actions whatever the test
  // runner ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
  // A signal mask survives exec: if SIGTERM were inherited as blocked, it would stay pending and
  // stop() would run out its 10 s.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* empty_environment[] = {nullptr};
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), empty_environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
  if (spawned != 0) pid_ = -1;
}

CollectorProcess::~CollectorProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    reap(10s);
  }
}

int CollectorProcess::reap(std::chrono::milliseconds limit) {
  // A child can be collected only once; later calls must answer from the stored result.
  if (status_) return *status_;
  // Without this, waitpid would take -1 as any child of the test runner.
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = exit_code_of(status);
      return *status_;
    }
    // With a limit of 0 this returns after a single waitpid, which is how running() asks without
    // blocking.
    if (done < 0 || Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

bool CollectorProcess::running() { return pid_ > 0 && !status_ && reap(0ms) == -1; }

std::optional<endpoint::EndpointDescriptor> CollectorProcess::wait_until_published() {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    // A collector that refuses to start ends the wait at once instead of after 10 s.
    if (!running()) return std::nullopt;
    std::string text = read_file(endpoint_path());
    auto descriptor = endpoint::parse_endpoint_descriptor(text);
    // A missing or unparsable descriptor just means another round.
    if (descriptor && descriptor->owner.pid == static_cast<std::uint32_t>(pid_))
      return std::move(descriptor).value();
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

int CollectorProcess::stop(int signal) {
  if (running()) ::kill(pid_, signal);
  const int code = reap(10s);
  if (code != -1) return code;
  ::kill(pid_, SIGKILL);
  reap(10s);
  return -1;
}

// On -1 the process is left running, and the destructor still kills it.
int CollectorProcess::wait_for_exit() { return reap(10s); }

std::vector<std::string> CollectorProcess::output_lines() const { return read_lines(output_path_); }

std::string CollectorProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace hook::testing
