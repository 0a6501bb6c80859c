#pragma once

// Runs the built hook-collector as a child process for the tests: started on
// a directory, its envelopes going to a file (through --output, or through
// its standard output), its standard error kept in a file, stopped with a
// signal and reaped.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "endpoint/endpoint_descriptor.h"

namespace hook::testing {

class CollectorProcess {
 public:
  enum class Output { OptionFile, StandardOutput };

  // Starts `hook-collector --dir dir [--output output_path] [more...]`; with
  // StandardOutput its standard output is redirected to `output_path`.
  // `stderr_path` receives its standard error.
  CollectorProcess(std::string dir, std::string output_path, std::string stderr_path,
                   Output output = Output::OptionFile, std::vector<std::string> more = {});
  // Kills it (SIGKILL) if it still runs.
  ~CollectorProcess();
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the descriptor in the directory names this process (a stale
  // one of a killed predecessor does not count). The parsed descriptor, or
  // nullopt when the process ended or 10 s passed.
  std::optional<endpoint::EndpointDescriptor> wait_until_published();

  // Whether the process has not ended (reaps it when it has).
  bool running();

  // Sends `signal` and waits (up to 10 s, then SIGKILL) for the end. The exit
  // status, or 128 + the signal that ended it.
  int stop(int signal = SIGTERM);

  // Waits (up to 10 s) for the process to end by itself; as stop().
  int wait_for_exit();

  std::string endpoint_path() const { return dir_ + "/endpoint.json"; }
  std::string socket_path() const { return dir_ + "/collector.sock"; }
  std::vector<std::string> output_lines() const;
  std::string stderr_text() const;

 private:
  int reap(std::chrono::milliseconds limit);

  std::string dir_;
  std::string output_path_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The path of the built collector binary.
const char* collector_binary();

// The lines of a text file (without their line feeds); a last line without a
// line feed is reported too.
std::vector<std::string> read_lines(const std::string& path);
std::string read_file(const std::string& path);

}  // namespace hook::testing
