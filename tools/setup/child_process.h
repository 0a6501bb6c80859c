#pragma once

// A program that setup starts and talks to (an agent answering --version,
// codex's app-server, the diagnostic twin): started directly (no shell), in
// a process group of its own, with pipes on its standard input and output
// and its standard error thrown away. Every wait has a deadline, so a program
// that hangs costs time, never the run; one still running when the object
// goes away is killed with its whole group.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "setup/outcome.h"

namespace hook::setup {

using Deadline = std::chrono::steady_clock::time_point;

class ChildProcess {
 public:
  // Starts `arguments` (program first, an absolute path), in `directory`
  // when not empty.
  static Outcome<ChildProcess> start(const std::vector<std::string>& arguments,
                                     const std::string& directory = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Writes to its standard input; false when it no longer reads.
  bool send(std::string_view bytes);
  void close_input();

  // The next line of its output, without the line break; nullopt at the end
  // of its output, at the deadline, or past `limit` bytes in one line.
  std::optional<std::string> read_line(Deadline deadline, std::size_t limit);
  // Everything it writes until it closes its output (true) or the deadline
  // or `limit` is reached (false); what arrived is in `out` either way.
  bool read_to_end(std::string& out, Deadline deadline, std::size_t limit);

  // Its exit status once it has ended by the deadline; otherwise it is
  // killed and nullopt returned.
  std::optional<int> finish(Deadline deadline);

 private:
  ChildProcess(pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}
  // Waits for readable output until the deadline; false when it passed.
  bool wait_readable(Deadline deadline) const;
  // Moves what is readable now into buffered_; false at the end of output.
  bool fill();

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffered_;
  bool output_ended_ = false;
};

}  // namespace hook::setup
